#pragma once

// The bytes of a .7z header, read in order: from memory (a directory that has been unpacked), or
// from the file, which is then read through a window of at most kWindow bytes, so that a header
// that claims more than the file holds costs no more than the window to find out. Every read
// takes at least one byte or throws SevenZipReader::Malformed, so no count in a header, however
// large, makes a loop run past the header's end.

#include "rom/fileops.h"

#include <cstdint>
#include <span>
#include <vector>

namespace veclan {

class SevenZipReader {
public:
    // The header ends before what it describes, or says what no archiver writes.
    struct Malformed {};

    static constexpr std::size_t kWindow = 64 * 1024;

    explicit SevenZipReader(std::span<const std::uint8_t> bytes) : window_(bytes.begin(), bytes.end()) {}
    // The length bytes of the file from its read position on. Reading more than limit of them
    // throws veclan::Error (the bound on the bytes an archive's search reads).
    SevenZipReader(FileOps &files, int fd, std::uint64_t length, std::uint64_t limit);

    std::uint8_t byte();
    // 7-Zip's NUMBER: the leading one bits of the first byte count the bytes that follow, low
    // byte first; the rest of the first byte are the highest bits.
    std::uint64_t number();
    void skip(std::uint64_t count);

    // While set, every byte read is also appended to *copy (nullptr: no longer).
    void copyInto(std::vector<std::uint8_t> *copy) { copy_ = copy; }

private:
    void refill();

    FileOps *files_ = nullptr;
    int fd_ = -1;
    std::uint64_t unread_ = 0;   // of the header, in the file beyond the window
    std::uint64_t limit_ = 0;
    std::uint64_t loaded_ = 0;   // bytes brought into the window so far
    std::vector<std::uint8_t> window_;
    std::size_t pos_ = 0;
    std::vector<std::uint8_t> *copy_ = nullptr;
};

} // namespace veclan
