#pragma once

// The platform's file operations as the loader needs them, one call per step of a load, so
// that tests can fail any single step or change the file between steps. Every operation but
// the existence test throws veclan::Error with the message of the system's error
// (ioErrorMessage) and leaves nothing open behind it. Paths are in the file system's encoding.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace veclan {

class FileOps {
public:
    virtual ~FileOps() = default;

    // True only for a regular file, after following symbolic links. A FIFO or a device would
    // block the window or never end, so it counts as missing, like a directory.
    virtual bool isExistingFile(const std::string &path) = 0;
    // Opens the file read-only, without creating it and without locking anyone out; the
    // descriptor.
    virtual int open(const std::string &path) = 0;
    // The size in bytes of the open file.
    virtual std::int64_t size(int fd) = 0;
    // Reads the next bytes, at most buffer.size() of them; 0 means the end of the file.
    virtual std::size_t read(int fd, std::span<std::uint8_t> buffer) = 0;
    // Moves the read position (whence: SEEK_SET, SEEK_CUR or SEEK_END) and returns the new one.
    // Only archives, whose directory may lie at their end, need it; files that cannot seek fail
    // with ESPIPE.
    virtual std::int64_t seek(int fd, std::int64_t offset, int whence);
    virtual void close(int fd) = 0;
};

// The message shown for a failed file operation with the system's error number errnum.
std::string ioErrorMessage(int errnum);
// Throws veclan::Error(ioErrorMessage(errnum)).
[[noreturn]] void throwIoError(int errnum);

} // namespace veclan
