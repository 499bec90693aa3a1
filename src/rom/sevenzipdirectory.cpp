#include "rom/sevenzipdirectory.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <span>
#include <vector>

namespace veclan {

namespace {

constexpr std::array<std::uint8_t, 6> kSignature{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::size_t kStartHeaderSize = 32;
// The description of a packed directory takes some dozens of bytes; more is never read.
constexpr std::uint64_t kDescriptionMax = 64 * 1024;
// Sizes are held below this, so that they add up without overflow and fit an int64.
constexpr std::uint64_t kMaxSize = std::uint64_t(std::numeric_limits<std::int64_t>::max()) / 2;

// Property ids of the 7-Zip format.
constexpr std::uint8_t kEnd = 0x00;
constexpr std::uint8_t kHeader = 0x01;
constexpr std::uint8_t kPackInfo = 0x06;
constexpr std::uint8_t kUnpackInfo = 0x07;
constexpr std::uint8_t kSize = 0x09;
constexpr std::uint8_t kCrc = 0x0A;
constexpr std::uint8_t kFolder = 0x0B;
constexpr std::uint8_t kCodersUnpackSize = 0x0C;
constexpr std::uint8_t kEncodedHeader = 0x17;

struct Malformed {};

// The bytes of a header, read in order. Every read takes at least one byte or throws, so no
// count in the header, however large, makes a loop run past the header's end.
class HeaderReader {
public:
    explicit HeaderReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t byte()
    {
        if (pos_ >= bytes_.size())
            throw Malformed{};
        return bytes_[pos_++];
    }
    // 7-Zip's NUMBER: the leading one bits of the first byte count the bytes that follow, low
    // byte first; the rest of the first byte are the highest bits.
    std::uint64_t number()
    {
        const std::uint8_t first = byte();
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            const auto mask = static_cast<std::uint8_t>(0x80 >> i);
            if (!(first & mask))
                return value | (std::uint64_t(first & (mask - 1)) << (8 * i));
            value |= std::uint64_t(byte()) << (8 * i);
        }
        return value;
    }
    void skip(std::uint64_t count)
    {
        if (count > bytes_.size() - pos_)
            throw Malformed{};
        pos_ += static_cast<std::size_t>(count);
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

void skipDigests(HeaderReader &r, std::uint64_t count)
{
    std::uint64_t defined = 0;
    if (r.byte() != 0) {
        defined = count;
    } else {
        std::uint8_t bits = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (i % 8 == 0)
                bits = r.byte();
            defined += (bits >> (7 - i % 8)) & 1;
        }
    }
    for (std::uint64_t i = 0; i < defined; ++i)
        r.skip(4);
}

void skipPackInfo(HeaderReader &r)
{
    r.number();   // where the packed streams start
    const std::uint64_t streams = r.number();
    for (std::uint8_t id = r.byte(); id != kEnd; id = r.byte()) {
        if (id == kSize) {
            for (std::uint64_t i = 0; i < streams; ++i)
                r.number();
        } else if (id == kCrc) {
            skipDigests(r, streams);
        } else {
            throw Malformed{};
        }
    }
}

// Reads a folder (a chain of coders) and returns how many streams come out of it, each with an
// unpacked size of its own further on.
std::uint64_t folderOutStreams(HeaderReader &r)
{
    const std::uint64_t coders = r.number();
    std::uint64_t ins = 0;
    std::uint64_t outs = 0;
    for (std::uint64_t i = 0; i < coders; ++i) {
        const std::uint8_t flags = r.byte();
        r.skip(flags & 0x0F);   // the codec's id
        if (flags & 0x10) {
            ins += r.number();
            outs += r.number();
        } else {
            ++ins;
            ++outs;
        }
        if (flags & 0x20)
            r.skip(r.number());   // the codec's properties
    }
    if (outs == 0 || ins < outs - 1)
        throw Malformed{};
    for (std::uint64_t i = 0; i < outs - 1; ++i) {
        r.number();
        r.number();
    }
    const std::uint64_t packed = ins - (outs - 1);
    if (packed > 1)
        for (std::uint64_t i = 0; i < packed; ++i)
            r.number();
    return outs;
}

// After kEncodedHeader: the streams that hold the packed directory, and what they unpack to,
// all their streams together.
std::uint64_t encodedDirectorySize(HeaderReader &r)
{
    std::uint8_t id = r.byte();
    if (id == kPackInfo) {
        skipPackInfo(r);
        id = r.byte();
    }
    if (id != kUnpackInfo || r.byte() != kFolder)
        throw Malformed{};
    const std::uint64_t folders = r.number();
    if (r.byte() != 0)   // folders kept elsewhere, which no archiver writes for a directory
        throw Malformed{};
    std::uint64_t outs = 0;
    for (std::uint64_t i = 0; i < folders; ++i)
        outs += folderOutStreams(r);
    if (r.byte() != kCodersUnpackSize)
        throw Malformed{};
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < outs; ++i)
        total = std::min(total + std::min(r.number(), kMaxSize), kMaxSize);
    return total;
}

bool readAll(FileOps &files, int fd, std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::size_t n = files.read(fd, buffer.subspan(done));
        if (n == 0)
            return false;
        done += n;
    }
    return true;
}

std::uint64_t littleEndian64(std::span<const std::uint8_t> bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value |= std::uint64_t(bytes[i]) << (8 * i);
    return value;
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
    std::array<std::uint8_t, kStartHeaderSize> start{};
    std::optional<std::int64_t> size;
    if (readAll(files, fd, start) && std::equal(kSignature.begin(), kSignature.end(), start.begin())) {
        const std::uint64_t offset = littleEndian64(std::span(start).subspan(12));
        const std::uint64_t length = littleEndian64(std::span(start).subspan(20));
        if (length == 0) {
            size = 0;
        } else if (offset < std::uint64_t(std::numeric_limits<std::int64_t>::max()) - kStartHeaderSize) {
            files.seek(fd, static_cast<std::int64_t>(kStartHeaderSize + offset), SEEK_SET);
            std::vector<std::uint8_t> header(static_cast<std::size_t>(std::min(length, kDescriptionMax)));
            if (readAll(files, fd, header)) {
                try {
                    HeaderReader r(header);
                    const std::uint8_t id = r.byte();
                    if (id == kHeader)
                        size = static_cast<std::int64_t>(std::min(length, kMaxSize));
                    else if (id == kEncodedHeader)
                        size = static_cast<std::int64_t>(encodedDirectorySize(r));
                } catch (const Malformed &) {
                }
            }
        }
    }
    files.seek(fd, 0, SEEK_SET);
    return size;
}

} // namespace veclan
