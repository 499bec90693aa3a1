#include "rom/archiveimage.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "rom/romloader.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

namespace veclan {

namespace {

constexpr auto kLimit = static_cast<std::size_t>(kRomSizeRefused);

std::string withCount(const char *text, int count)
{
    std::string out = text;
    return out.replace(out.find("%1"), 2, std::to_string(count));
}

std::string_view entryName(archive_entry *entry)
{
    const char *name = archive_entry_pathname(entry);
    if (!name)
        name = archive_entry_pathname_utf8(entry);
    return name ? std::string_view(name) : std::string_view();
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
            throw Error(msg::kArchiveDamaged);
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
            if (status == ARCHIVE_EOF)
                break;
            if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
                fail();
            if (!isImageCandidate(entry))
                continue;
            const bool rom = endsWithNoCase(entryName(entry), ".rom");
            ++files;
            roms += rom ? 1 : 0;
            // Only two members can turn out to be the image: the first file, should it stay
            // the only one, and the first .rom file. Nothing else is read.
            if (files == 2)
                first.reset();
            if (files == 1 || (rom && roms == 1)) {
                ArchiveImage member = read(entry);
                if (rom && roms == 1)
                    firstRom = member;
                if (files == 1)
                    first = std::move(member);
            }
        }
        if (files == 0)
            throw Error(msg::kArchiveEmpty);
        if (files == 1)
            return std::move(*first);
        if (roms == 1)
            return std::move(*firstRom);
        throw Error(roms == 0 ? withCount(msg::kArchiveNoRom, files) : withCount(msg::kArchiveManyRoms, roms));
    }

private:
    ArchiveImage read(archive_entry *entry)
    {
        ArchiveImage member;
        member.bytes_.resize(kLimit);
        std::size_t done = 0;
        while (done < kLimit) {
            const la_ssize_t n = archive_read_data(archive_.get(), member.bytes_.data() + done,
                                                   kLimit - done);
            if (n < 0)
                fail();
            if (n == 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        member.bytes_.resize(done);
        // A member read to its end is as large as what it gave; one cut at the limit is at
        // least that large, and as large as its header says when that says more.
        member.size_ = static_cast<std::int64_t>(done);
        if (done == kLimit && archive_entry_size_is_set(entry))
            member.size_ = std::max(member.size_, static_cast<std::int64_t>(archive_entry_size(entry)));
        return member;
    }

    // After libarchive has given up: the file operations' error, or libarchive's text.
    [[noreturn]] void fail()
    {
        if (failure_)
            std::rethrow_exception(failure_);
        const char *text = archive_error_string(archive_.get());
        throw Error(text && *text ? text : msg::kArchiveDamaged);
    }

    static la_ssize_t readBlock(archive *, void *self, const void **block)
    {
        auto *scan = static_cast<ArchiveScan *>(self);
        try {
            *block = scan->buffer_.data();
            return static_cast<la_ssize_t>(scan->files_.read(scan->fd_, scan->buffer_));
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
            scan->failure_ = std::current_exception();
            return ARCHIVE_FATAL;
        }
    }

    FileOps &files_;
    int fd_;
    std::unique_ptr<archive, int (*)(archive *)> archive_;
    std::array<std::uint8_t, 64 * 1024> buffer_{};
    std::exception_ptr failure_;
};

bool endsWithNoCase(std::string_view name, std::string_view suffix)
{
    if (name.size() < suffix.size())
        return false;
    const std::string_view tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = tail[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != suffix[i])
            return false;
    }
    return true;
}

ArchiveImage ArchiveImage::find(FileOps &files, int fd)
{
    return ArchiveScan(files, fd).image();
}

} // namespace veclan
