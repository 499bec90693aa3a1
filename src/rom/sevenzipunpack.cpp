/*
 * Builds a one-file 7z archive in memory around the given packed bytes and folder description,
 * lets libarchive unpack it and returns what comes out. The pieces are made in the order their
 * checksums need: the header first, then the block that holds its size and CRC, then the CRC of
 * that block. A failure of libarchive becomes an Error, while output beyond the limit becomes
 * Malformed.
 */
#include "rom/sevenzipunpack.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "rom/sevenzipreader.h"
#include "rom/sevenzipstreams.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <memory>

namespace veclan {

using namespace sevenzip;

namespace {

void putNumber(std::vector<std::uint8_t> &out, std::uint64_t value)
{
    // The long form: a first byte of all ones and eight bytes, which every reader takes.
    out.push_back(0xFF);
    // Low byte first: 1 is written as FF 01 00 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putLittleEndian(std::vector<std::uint8_t> &out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t crc(std::span<const std::uint8_t> bytes)
{
    return static_cast<std::uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

// One file, named "h", that is the folder's result.
std::vector<std::uint8_t> headerOfOneFile(std::span<const std::uint64_t> packSizes, std::span<const std::uint8_t> folder,
                                          std::span<const std::uint8_t> sizes)
{
    std::vector<std::uint8_t> h{kHeader, kMainStreamsInfo, kPackInfo};
    // The pack position counts from the end of the 32-byte start block, and archiveOf puts the
    // packed bytes right there, so it is 0.
    putNumber(h, 0);
    putNumber(h, packSizes.size());
    h.push_back(kSize);
    for (const std::uint64_t size : packSizes)
        putNumber(h, size);
    h.insert(h.end(), {kEnd, kUnpackInfo, kFolder, 0x01, 0x00});
    h.insert(h.end(), folder.begin(), folder.end());
    h.push_back(kCodersUnpackSize);
    h.insert(h.end(), sizes.begin(), sizes.end());
    // The empty substreams section leaves the default of one file per folder. The name property is
    // 5 bytes long: a zero for names stored in place, then "h" and its terminator in UTF-16, two
    // bytes each.
    h.insert(h.end(), {kEnd, kSubStreamsInfo, kEnd, kEnd, kFilesInfo, 0x01, kName, 0x05, 0x00, 'h', 0x00, 0x00, 0x00,
                       kEnd, kEnd});
    return h;
}

std::vector<std::uint8_t> archiveOf(std::span<const std::uint8_t> packed, const std::vector<std::uint8_t> &header)
{
    std::vector<std::uint8_t> start{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
    std::vector<std::uint8_t> tail;
    // These 20 bytes say where the header lies, counted from the end of the start block, how long
    // it is and its CRC. The CRC put into start covers all of them, so tail must be complete
    // before it is taken.
    putLittleEndian(tail, packed.size(), 8);
    putLittleEndian(tail, header.size(), 8);
    putLittleEndian(tail, crc(header), 4);
    putLittleEndian(start, crc(tail), 4);
    start.insert(start.end(), tail.begin(), tail.end());
    start.insert(start.end(), packed.begin(), packed.end());
    start.insert(start.end(), header.begin(), header.end());
    return start;
}

[[noreturn]] void failWith(archive *a)
{
    const char *text = archive_error_string(a);
    throw text && *text ? Error(text) : Error::fromPattern(msg::kArchiveDamaged);
}

} // namespace

std::vector<std::uint8_t> unpackSevenZipHeader(std::span<const std::uint8_t> packed,
                                               std::span<const std::uint64_t> packSizes,
                                               std::span<const std::uint8_t> folder,
                                               std::span<const std::uint8_t> sizes, std::size_t limit)
{
    // libarchive reads from this memory without copying it, so file is declared before the handle
    // and outlives it.
    const std::vector<std::uint8_t> file = archiveOf(packed, headerOfOneFile(packSizes, folder, sizes));
    const std::unique_ptr<archive, int (*)(archive *)> a(archive_read_new(), archive_read_free);
    if (!a)
        throw Error::fromPattern(msg::kArchiveDamaged);
    archive_read_support_format_7zip(a.get());
    if (archive_read_open_memory(a.get(), file.data(), file.size()) != ARCHIVE_OK)
        failWith(a.get());
    archive_entry *entry = nullptr;
    if (archive_read_next_header(a.get(), &entry) != ARCHIVE_OK)
        failWith(a.get());
    // The one byte to spare tells a full result from one that is too long: with a limit of 100,
    // 100 bytes pass and a 101st ends the loop and throws.
    std::vector<std::uint8_t> out(limit + 1);
    std::size_t done = 0;
    while (done < out.size()) {
        // A read may return less than was asked for, so it goes on until 0 marks the end of the
        // file's data.
        const la_ssize_t n = archive_read_data(a.get(), out.data() + done, out.size() - done);
        if (n < 0)
            failWith(a.get());
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done > limit)
        throw SevenZipReader::Malformed{};
    out.resize(done);
    return out;
}

} // namespace veclan
