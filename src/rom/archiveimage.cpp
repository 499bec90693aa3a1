#include "rom/archiveimage.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "rom/romsize.h"
#include "rom/sevenzipdirectory.h"

#include <QString>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace veclan {

namespace {

constexpr auto kLimit = static_cast<std::size_t>(kRomSizeRefused);

// What a .tar.gz unpacks for each entry besides its data: the header block, perhaps a pax
// header with its own block, and the padding after the data. libarchive reads special headers
// (long names, pax attributes) without handing them over, so the tar stream itself is held to
// the bound, with this room.
constexpr std::int64_t kTarBytesPerEntry = 3 * 512;

std::string_view entryName(archive_entry *entry)
{
    const char *name = archive_entry_pathname(entry);
    if (!name)
        name = archive_entry_pathname_utf8(entry);
    return name ? std::string_view(name) : std::string_view();
}

// Told by its ending, in any case: "GAME.ROM" is one.
bool isRomName(std::string_view name)
{
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))
        .endsWith(QLatin1String(".rom"), Qt::CaseInsensitive);
}

bool isImageCandidate(archive_entry *entry)
{
    return archive_entry_filetype(entry) == AE_IFREG && !entryName(entry).starts_with("__MACOSX/");
}

} // namespace

// One pass over the archive, reading through the file operations. libarchive calls back into
// C++ here; an error of the file operations is kept and thrown again once libarchive has given up.
class ArchiveScan {
public:
    ArchiveScan(FileOps &files, int fd) : files_(files), fd_(fd), archive_(archive_read_new(), archive_read_free)
    {
        if (!archive_)
            throw Error::fromPattern(msg::kArchiveDamaged);
        checkSevenZipDirectory(files_, fd_);
        archive *a = archive_.get();
        archive_read_support_filter_gzip(a);
        archive_read_support_format_zip(a);
        archive_read_support_format_7zip(a);
        archive_read_support_format_tar(a);
        archive_read_set_read_callback(a, &ArchiveScan::readBlock);
        archive_read_set_seek_callback(a, &ArchiveScan::seekTo);
        archive_read_set_callback_data(a, this);
        if (archive_read_open1(a) != ARCHIVE_OK)
            fail();
    }

    ArchiveImage image()
    {
        int files = 0;
        int roms = 0;
        std::optional<ArchiveImage> first;
        std::optional<ArchiveImage> firstRom;
        archive_entry *entry = nullptr;
        for (;;) {
            const int status = archive_read_next_header(archive_.get(), &entry);
            if (status == ARCHIVE_EOF) {
                // libarchive may take a failed read for the end of the archive.
                if (failure_)
                    std::rethrow_exception(failure_);
                break;
            }
            if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
                fail();
            admit(entry);
            if (!isImageCandidate(entry)) {
                pass();
                continue;
            }
            const bool rom = isRomName(entryName(entry));
            ++files;
            roms += rom ? 1 : 0;
            // Only two members can turn out to be the image: the first file, should it stay
            // the only one, and the first .rom file. Nothing else is kept.
            if (files == 2)
                first.reset();
            if (files == 1 || (rom && roms == 1)) {
                ArchiveImage member = read();
                if (rom && roms == 1)
                    firstRom = member;
                if (files == 1)
                    first = std::move(member);
            } else {
                pass();
            }
        }
        if (files == 0)
            throw Error::fromPattern(msg::kArchiveEmpty);
        if (files == 1)
            return std::move(*first);
        if (roms == 1)
            return std::move(*firstRom);
        throw roms == 0 ? refusal(msg::kArchiveNoRom, files) : refusal(msg::kArchiveManyRoms, roms);
    }

private:
    // Counts the entry against both bounds before any of its data is unpacked, so that a
    // member whose header gives its size is refused without unpacking it.
    void admit(archive_entry *entry)
    {
        if (++entries_ > kArchiveEntriesMax)
            throw refusal(msg::kArchiveTooManyEntries, kArchiveEntriesMax);
        unpacked_ += memberSize();
        sized_ = archive_entry_size_is_set(entry);
        declared_ = sized_ ? std::max<std::int64_t>(archive_entry_size(entry), 0) : 0;
        drawn_ = 0;
        checkUnpacked();
    }

    // The member's size as its header gives it, or as far as it unpacked when that is more.
    std::int64_t memberSize() const { return std::max(declared_, drawn_); }

    // Refuses the archive once the members, or for a .tar.gz the tar stream around them, pass
    // the bound.
    void checkUnpacked() const
    {
        archive *a = archive_.get();
        const bool stream = archive_filter_code(a, 0) != ARCHIVE_FILTER_NONE;
        // The entry after the last one, where the tar stream ends, has its blocks too.
        if (memberSize() > kArchiveUnpackedMax - unpacked_
            || (stream && archive_filter_bytes(a, 0) > kArchiveUnpackedMax + (entries_ + 1) * kTarBytesPerEntry))
            throw refusal(msg::kArchiveTooLarge, kArchiveUnpackedMax / 1'000'000);
    }

    // Unpacks the member's next bytes into buffer, as many as it has up to the buffer's size,
    // however small the pieces libarchive hands them over in; how many it got.
    std::size_t draw(std::span<std::uint8_t> buffer)
    {
        std::size_t done = 0;
        while (done < buffer.size()) {
            const la_ssize_t n = archive_read_data(archive_.get(), buffer.data() + done, buffer.size() - done);
            if (n < 0)
                fail();
            if (n == 0) {
                if (failure_)
                    std::rethrow_exception(failure_);
                break;
            }
            done += static_cast<std::size_t>(n);
            drawn_ += n;
            checkUnpacked();
        }
        return done;
    }

    // Gets past the rest of the member. One whose header gives its size libarchive skips at
    // the next header, unpacking no more than that size, which is counted already (a .zip
    // needs no unpacking at all for it); one without is unpacked here, every byte counted.
    void pass()
    {
        if (sized_)
            return;
        while (draw(scratch_) == scratch_.size()) {
        }
    }

    ArchiveImage read()
    {
        ArchiveImage member;
        member.bytes_.resize(kLimit);
        draw(member.bytes_);
        pass();
        // The header's size is the member's also when the data handed over ends short of it
        // (a sparse file's holes are the reader's to fill), so that no member is taken for a
        // smaller image than it is; the bytes past the data are zeros.
        member.size_ = memberSize();
        member.bytes_.resize(static_cast<std::size_t>(std::min<std::int64_t>(member.size_, kRomSizeRefused)));
        return member;
    }

    // After libarchive has given up: the file operations' error, or libarchive's text.
    [[noreturn]] void fail()
    {
        if (failure_)
            std::rethrow_exception(failure_);
        if (seekFailure_)
            std::rethrow_exception(seekFailure_);
        const char *text = archive_error_string(archive_.get());
        throw text && *text ? Error(text) : Error::fromPattern(msg::kArchiveDamaged);
    }

    // Every byte libarchive takes in passes here, also while it skips a member or reads the
    // directory of a .zip or a .7z, so this is where the bytes read are held to their bound.
    static la_ssize_t readBlock(archive *, void *self, const void **block)
    {
        auto *scan = static_cast<ArchiveScan *>(self);
        try {
            if (scan->read_ > kArchiveReadMax)
                throw refusal(msg::kArchiveTooLong, kArchiveReadMax / 1'000'000);
            *block = scan->buffer_.data();
            const std::size_t n = scan->files_.read(scan->fd_, scan->buffer_);
            scan->read_ += static_cast<std::int64_t>(n);
            return static_cast<la_ssize_t>(n);
        } catch (...) {
            scan->failure_ = std::current_exception();
            return ARCHIVE_FATAL;
        }
    }

    static la_int64_t seekTo(archive *, void *self, la_int64_t offset, int whence)
    {
        auto *scan = static_cast<ArchiveScan *>(self);
        try {
            return scan->files_.seek(scan->fd_, offset, whence);
        } catch (...) {
            scan->seekFailure_ = std::current_exception();
            return ARCHIVE_FATAL;
        }
    }

    FileOps &files_;
    int fd_;
    std::unique_ptr<archive, int (*)(archive *)> archive_;
    // Small, because a .zip is read a block at each member it jumps to, and every block counts
    // against the bytes read.
    std::array<std::uint8_t, 4 * 1024> buffer_{};
    // A failed read ends the search. A failed seek only does when libarchive cannot do
    // without it: a .zip that cannot seek is read from its start instead.
    std::exception_ptr failure_;
    std::exception_ptr seekFailure_;
    std::int64_t read_ = 0;
    int entries_ = 0;
    // The sizes of the members before this one; whether this one's header gives its size, that
    // size (0 when it gives none), and the bytes of it unpacked so far.
    std::int64_t unpacked_ = 0;
    bool sized_ = false;
    std::int64_t declared_ = 0;
    std::int64_t drawn_ = 0;
    // Where the members that are passed over unpack to.
    std::array<std::uint8_t, 64 * 1024> scratch_{};
};

ArchiveImage ArchiveImage::find(FileOps &files, int fd)
{
    return ArchiveScan(files, fd).image();
}

} // namespace veclan
