#pragma once

// The file operations of a POSIX system.

#include "rom/fileops.h"

namespace veclan {

class PosixFileOps : public FileOps {
public:
    bool isExistingFile(const std::string &path) override;
    int open(const std::string &path) override;
    std::int64_t size(int fd) override;
    std::size_t read(int fd, std::span<std::uint8_t> buffer) override;
    std::int64_t seek(int fd, std::int64_t offset, int whence) override;
    void close(int fd) override;
};

} // namespace veclan
