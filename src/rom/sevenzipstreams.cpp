#include "rom/sevenzipstreams.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "rom/archivebounds.h"

#include <algorithm>
#include <limits>

namespace veclan {

using namespace sevenzip;

namespace {

using Malformed = SevenZipReader::Malformed;

// Coders in one folder and streams in or out of one coder: libarchive takes at most four coders,
// and no coder has more than four streams (BCJ2 has four in).
constexpr std::uint64_t kCodersMax = 4;
constexpr std::uint64_t kCoderStreamsMax = 64;

// A count of things each of which stands for an entry at least: refused past the bound on
// entries before anything is reserved for it.
std::uint64_t entryCount(SevenZipReader &r)
{
    const std::uint64_t count = r.number();
    if (count > std::uint64_t(kArchiveEntriesMax))
        throw refusal(msg::kArchiveTooManyEntries, kArchiveEntriesMax);
    return count;
}

// A set of count digests: a byte that says whether all are there, else one bit each, the first
// in the highest bit of the first byte; then four bytes for each digest there. Which are there.
std::vector<bool> readDigests(SevenZipReader &r, std::uint64_t count)
{
    if (count == 0)
        throw Malformed{};
    std::vector<bool> defined(static_cast<std::size_t>(count), true);
    if (r.byte() == 0) {
        std::uint8_t bits = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (i % 8 == 0)
                bits = r.byte();
            defined[static_cast<std::size_t>(i)] = (bits >> (7 - i % 8)) & 1;
        }
    }
    r.skip(4 * static_cast<std::uint64_t>(std::count(defined.begin(), defined.end(), true)));
    return defined;
}

void skipDigests(SevenZipReader &r, std::uint64_t count)
{
    readDigests(r, count);
}

void readPackInfo(SevenZipReader &r, SevenZipStreams &s)
{
    s.packPosition = r.number();
    const std::uint64_t streams = entryCount(r);
    if (streams == 0)
        throw Malformed{};
    s.packStreams = streams;
    std::uint8_t id = r.byte();
    if (id == kEnd)
        return;
    if (id != kSize)
        throw Malformed{};
    for (std::uint64_t i = 0; i < streams; ++i)
        s.packSizes.push_back(r.number());
    id = r.byte();
    if (id == kEnd)
        return;
    if (id != kCrc)
        throw Malformed{};
    skipDigests(r, streams);
    if (r.byte() != kEnd)
        throw Malformed{};
}

// A folder: its coders, how their streams are bound to each other, and which of them are packed.
// Returns how many streams come out of it; its packed streams go to s.folderPacked.
std::uint64_t readFolder(SevenZipReader &r, SevenZipStreams &s)
{
    const std::uint64_t coders = r.number();
    if (coders > kCodersMax)
        throw Malformed{};
    std::uint64_t ins = 0;
    std::uint64_t outs = 0;
    for (std::uint64_t i = 0; i < coders; ++i) {
        const std::uint8_t flags = r.byte();
        if (flags & 0x80)
            throw Malformed{};
        r.skip(flags & 0x0F);   // the codec's id
        std::uint64_t in = 1;
        std::uint64_t out = 1;
        if (flags & 0x10) {
            in = r.number();
            out = r.number();
            if (in > kCoderStreamsMax || out > kCoderStreamsMax)
                throw Malformed{};
        }
        if (flags & 0x20)
            r.skip(r.number());   // the codec's properties
        ins += in;
        outs += out;
    }
    if (outs == 0 || ins < outs - 1)
        throw Malformed{};
    const std::uint64_t pairs = outs - 1;
    std::vector<std::uint64_t> boundIns;
    for (std::uint64_t i = 0; i < pairs; ++i) {
        boundIns.push_back(r.number());
        r.number();
    }
    const std::uint64_t packed = ins - pairs;
    if (packed == 1) {
        // The one in stream that no pair binds; there must be one.
        std::uint64_t unbound = 0;
        while (unbound < ins && std::find(boundIns.begin(), boundIns.end(), unbound) != boundIns.end())
            ++unbound;
        if (unbound == ins)
            throw Malformed{};
    } else {
        for (std::uint64_t i = 0; i < packed; ++i)
            r.number();
    }
    s.folderPacked.push_back(packed);
    return outs;
}

void readUnpackInfo(SevenZipReader &r, SevenZipStreams &s, bool keepFirstFolder)
{
    if (r.byte() != kFolder)
        throw Malformed{};
    const std::uint64_t folders = entryCount(r);
    if (r.byte() != 0)   // folders kept elsewhere, which libarchive does not take
        throw Malformed{};
    std::vector<std::uint64_t> outs;
    for (std::uint64_t i = 0; i < folders; ++i) {
        r.copyInto(keepFirstFolder && i == 0 ? &s.firstFolder : nullptr);
        outs.push_back(readFolder(r, s));
        r.copyInto(nullptr);
    }
    if (r.byte() != kCodersUnpackSize)
        throw Malformed{};
    for (std::uint64_t i = 0; i < folders; ++i) {
        r.copyInto(keepFirstFolder && i == 0 ? &s.firstFolderSizes : nullptr);
        std::vector<std::uint64_t> sizes;
        for (std::uint64_t j = 0; j < outs[static_cast<std::size_t>(i)]; ++j)
            sizes.push_back(r.number());
        s.folderUnpacked.push_back(std::move(sizes));
        r.copyInto(nullptr);
    }
    s.folderDigest.assign(static_cast<std::size_t>(folders), false);
    std::uint8_t id = r.byte();
    if (id == kEnd)
        return;
    if (id != kCrc)
        throw Malformed{};
    // Which folders have a digest matters to the streams they unpack to (SubStreamsInfo).
    s.folderDigest = readDigests(r, folders);
    if (r.byte() != kEnd)
        throw Malformed{};
}

} // namespace

SevenZipStreams readSevenZipStreams(SevenZipReader &r, bool keepFirstFolder)
{
    SevenZipStreams s;
    std::uint8_t id = r.byte();
    if (id == kPackInfo) {
        readPackInfo(r, s);
        id = r.byte();
    }
    if (id == kUnpackInfo) {
        readUnpackInfo(r, s, keepFirstFolder);
        std::uint64_t packed = 0;
        for (const std::uint64_t n : s.folderPacked)
            packed += n;
        if (packed > s.packStreams)
            throw Malformed{};
        id = r.byte();
    }
    if (id == kSubStreamsInfo) {
        id = r.byte();
        std::uint64_t streams = s.folderUnpacked.size();
        std::vector<std::uint64_t> perFolder(s.folderUnpacked.size(), 1);
        if (id == kNumUnpackStream) {
            streams = 0;
            for (std::uint64_t &n : perFolder) {
                n = r.number();
                streams += std::min<std::uint64_t>(n, std::uint64_t(kArchiveEntriesMax) + 1);
                if (streams > std::uint64_t(kArchiveEntriesMax))
                    throw refusal(msg::kArchiveTooManyEntries, kArchiveEntriesMax);
            }
            id = r.byte();
        }
        if (id == kSize) {
            for (const std::uint64_t n : perFolder)
                for (std::uint64_t i = 1; i < n; ++i)
                    r.number();
            id = r.byte();
        }
        if (id == kCrc) {
            // A folder that unpacks to one stream and has a digest of its own needs none here.
            std::uint64_t digests = 0;
            for (std::size_t i = 0; i < perFolder.size(); ++i)
                if (perFolder[i] != 1 || !s.folderDigest[i])
                    digests += perFolder[i];
            skipDigests(r, digests);
            id = r.byte();
        }
        if (id != kEnd)
            throw Malformed{};
        id = r.byte();
    }
    if (id != kEnd)
        throw Malformed{};
    return s;
}

void readSevenZipHeader(SevenZipReader &r)
{
    std::uint8_t id = r.byte();
    // Archive properties: no archiver writes them, and libarchive reads them otherwise than
    // they are laid out, so that the two would read the rest differently.
    if (id == kArchiveProperties)
        throw Malformed{};
    if (id == kMainStreamsInfo) {
        readSevenZipStreams(r, false);
        id = r.byte();
    }
    if (id == kEnd)
        return;
    if (id != kFilesInfo)
        throw Malformed{};
    entryCount(r);
    // Each property of the files says its size: names, times, attributes, which are empty.
    while (r.byte() != kEnd)
        r.skip(r.number());
    if (r.byte() != kEnd)
        throw Malformed{};
}

} // namespace veclan
