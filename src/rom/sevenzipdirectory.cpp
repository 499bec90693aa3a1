#include "rom/sevenzipdirectory.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "rom/archivebounds.h"
#include "rom/sevenzipreader.h"
#include "rom/sevenzipstreams.h"
#include "rom/sevenzipunpack.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <span>
#include <vector>

namespace veclan {

using namespace sevenzip;

namespace {

using Malformed = SevenZipReader::Malformed;

constexpr std::array<std::uint8_t, 6> kSignature{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::size_t kStartHeaderSize = 32;
// Where libarchive looks for the signature after the stub of a self-extracting archive (a
// Windows or an ELF program in front of it): the first start header between these offsets
// whose digest holds.
constexpr std::int64_t kStubMin = 0x27000;
constexpr std::int64_t kStubMax = 0x60000;
// Sizes are held below this, so that they add up without overflow and fit an int64.
constexpr std::uint64_t kMaxSize = std::uint64_t(std::numeric_limits<std::int64_t>::max()) / 2;

std::uint64_t littleEndian(std::span<const std::uint8_t> bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        value |= std::uint64_t(bytes[i]) << (8 * i);
    return value;
}

// Whether a start header stands at the start of bytes: the signature, and the digest of the
// rest of it.
bool isStartHeader(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= kStartHeaderSize && std::equal(kSignature.begin(), kSignature.end(), bytes.begin())
        && ::crc32(0L, bytes.data() + 12, 20) == littleEndian(bytes.subspan(8, 4));
}

std::size_t readUpTo(FileOps &files, int fd, std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::size_t n = files.read(fd, buffer.subspan(done));
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// Where the start header is, as libarchive finds it; nothing for a file that is no .7z to it.
std::optional<std::int64_t> startHeaderOffset(FileOps &files, int fd)
{
    std::array<std::uint8_t, kStartHeaderSize> start{};
    const std::size_t n = readUpTo(files, fd, start);
    if (n >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), start.begin()))
        return 0;
    const bool program = (n >= 2 && start[0] == 'M' && start[1] == 'Z')
                      || (n >= 4 && start[0] == 0x7F && start[1] == 'E' && start[2] == 'L' && start[3] == 'F');
    if (!program)
        return std::nullopt;
    std::vector<std::uint8_t> stub(static_cast<std::size_t>(kStubMax - kStubMin + kStartHeaderSize));
    files.seek(fd, kStubMin, SEEK_SET);
    stub.resize(readUpTo(files, fd, stub));
    for (std::size_t at = 0; at + kStartHeaderSize <= stub.size() && at < std::size_t(kStubMax - kStubMin); ++at)
        if (stub[at] == kSignature[0] && isStartHeader(std::span(stub).subspan(at)))
            return kStubMin + static_cast<std::int64_t>(at);
    return std::nullopt;
}

// The start header: where the description of the directory lies (after the start header) and
// how long it is.
struct StartHeader {
    std::int64_t at = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::int64_t fileSize = 0;
};

std::optional<StartHeader> readStartHeader(FileOps &files, int fd)
{
    const std::optional<std::int64_t> at = startHeaderOffset(files, fd);
    if (!at)
        return std::nullopt;
    std::array<std::uint8_t, kStartHeaderSize> start{};
    files.seek(fd, *at, SEEK_SET);
    if (readUpTo(files, fd, start) < start.size() || !isStartHeader(start))
        throw Malformed{};
    StartHeader h{*at, littleEndian(std::span(start).subspan(12, 8)), littleEndian(std::span(start).subspan(20, 8)),
                  files.seek(fd, 0, SEEK_END)};
    // The description lies inside the file, which says where the file ends: an offset past it
    // is damage, not a place to seek to.
    const auto room = static_cast<std::uint64_t>(std::max<std::int64_t>(h.fileSize - h.at - std::int64_t(kStartHeaderSize), 0));
    if (h.length != 0 && h.offset >= room)
        throw Malformed{};
    return h;
}

// What all the streams of the folders that hold an encoded directory unpack to.
std::uint64_t unpackedSize(const SevenZipStreams &s)
{
    std::uint64_t total = 0;
    for (const std::vector<std::uint64_t> &sizes : s.folderUnpacked)
        for (const std::uint64_t size : sizes)
            total = std::min(total + std::min(size, kMaxSize), kMaxSize);
    return total;
}

// The packed bytes of the first folder, read from the file: they lie between the start header
// and the description.
std::vector<std::uint8_t> firstFolderPacked(FileOps &files, int fd, const StartHeader &h, const SevenZipStreams &s,
                                            std::vector<std::uint64_t> &sizes)
{
    if (s.folderPacked.empty() || s.packSizes.size() < s.folderPacked[0] || s.folderPacked[0] == 0)
        throw Malformed{};
    sizes.assign(s.packSizes.begin(), s.packSizes.begin() + static_cast<std::ptrdiff_t>(s.folderPacked[0]));
    std::uint64_t total = 0;
    for (const std::uint64_t size : sizes)
        total = std::min(total + std::min(size, kMaxSize), kMaxSize);
    if (sizes[0] == 0 || s.packPosition > h.offset || total > h.offset - s.packPosition)
        throw Malformed{};
    if (total > std::uint64_t(kArchiveReadMax))
        throw refusal(msg::kArchiveTooLong, kArchiveReadMax / 1'000'000);
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(total));
    files.seek(fd, h.at + std::int64_t(kStartHeaderSize) + static_cast<std::int64_t>(s.packPosition), SEEK_SET);
    if (readUpTo(files, fd, packed) < packed.size())
        throw Malformed{};
    return packed;
}

// Reads the description and checks the directory it describes. With check false only its size
// is told, nothing unpacked.
std::int64_t examine(FileOps &files, int fd, const StartHeader &h, bool check)
{
    if (h.length == 0)
        return 0;   // no entries at all
    files.seek(fd, h.at + std::int64_t(kStartHeaderSize) + static_cast<std::int64_t>(h.offset), SEEK_SET);
    SevenZipReader description(files, fd, h.length, std::uint64_t(kArchiveReadMax));
    const std::uint8_t id = description.byte();
    if (id == kHeader) {
        // The directory itself, as it stands in the file.
        const auto size = static_cast<std::int64_t>(std::min(h.length, kMaxSize));
        if (check && size <= kArchiveDirectoryMax)
            readSevenZipHeader(description);
        return size;
    }
    if (id != kEncodedHeader)
        throw Malformed{};
    const SevenZipStreams s = readSevenZipStreams(description, true);
    const auto size = static_cast<std::int64_t>(unpackedSize(s));
    if (!check || size > kArchiveDirectoryMax)
        return size;
    std::vector<std::uint64_t> packSizes;
    const std::vector<std::uint8_t> packed = firstFolderPacked(files, fd, h, s, packSizes);
    const std::vector<std::uint8_t> directory = unpackSevenZipHeader(packed, packSizes, s.firstFolder, s.firstFolderSizes,
                                                                     static_cast<std::size_t>(kArchiveDirectoryMax));
    SevenZipReader r(directory);
    if (r.byte() != kHeader)
        throw Malformed{};
    readSevenZipHeader(r);
    return size;
}

} // namespace

std::optional<std::int64_t> sevenZipDirectorySize(FileOps &files, int fd)
{
    try {
        files.seek(fd, 0, SEEK_SET);
    } catch (...) {
        // No seeking, no .7z: libarchive needs to seek in one too.
        return std::nullopt;
    }
    std::optional<std::int64_t> size;
    try {
        if (const std::optional<StartHeader> h = readStartHeader(files, fd))
            size = examine(files, fd, *h, false);
    } catch (const Malformed &) {
    } catch (const Error &) {
    }
    files.seek(fd, 0, SEEK_SET);
    return size;
}

void checkSevenZipDirectory(FileOps &files, int fd)
{
    try {
        files.seek(fd, 0, SEEK_SET);
    } catch (...) {
        return;
    }
    try {
        if (const std::optional<StartHeader> h = readStartHeader(files, fd)) {
            if (examine(files, fd, *h, true) > kArchiveDirectoryMax)
                throw refusal(msg::kArchiveDirectoryTooLarge, kArchiveDirectoryMax / 1'000'000);
        }
    } catch (const Malformed &) {
        throw Error::fromPattern(msg::kArchiveDamaged);
    }
    files.seek(fd, 0, SEEK_SET);
}

} // namespace veclan
