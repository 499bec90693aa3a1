#pragma once

// File operations that pass through to real ones, count what the loader asks of them, and can
// be told to fail one operation with a system error, to hand out the file in small pieces, or
// to run a hook right after the size was measured (to shrink or grow the real file there).

#include "rom/fileops.h"
#include "rom/systemfileops.h"

#include <array>
#include <functional>
#include <optional>

namespace veclan::test {

enum class FileOp { Exists, Open, Size, Read, Close, Count };

class FaultyFileOps : public FileOps {
public:
    explicit FaultyFileOps(FileOps &real = systemFileOps()) : real_(real) {}

    // op fails with the system's error errnum. A read fails once `afterBytes` bytes have been
    // delivered; a close closes the real file first.
    void fail(FileOp op, int errnum, std::size_t afterBytes = 0);
    // No read hands out more than `bytes` at once.
    void limitChunk(std::size_t bytes) { chunk_ = bytes; }
    void afterSize(std::function<void()> hook) { afterSize_ = std::move(hook); }

    int calls(FileOp op) const { return calls_[static_cast<std::size_t>(op)]; }
    std::size_t bytesRead() const { return bytesRead_; }
    // Files opened and not yet closed.
    int openFiles() const { return calls(FileOp::Open) - failedOpens_ - calls(FileOp::Close); }

    bool isExistingFile(const std::string &path) override;
    int open(const std::string &path) override;
    std::int64_t size(int fd) override;
    std::size_t read(int fd, std::span<std::uint8_t> buffer) override;
    void close(int fd) override;

private:
    void count(FileOp op) { ++calls_[static_cast<std::size_t>(op)]; }
    bool failing(FileOp op) const { return failOp_ == op; }

    FileOps &real_;
    std::array<int, static_cast<std::size_t>(FileOp::Count)> calls_{};
    std::optional<FileOp> failOp_;
    int errnum_ = 0;
    std::size_t failAfter_ = 0;
    std::size_t chunk_ = 0;
    std::size_t bytesRead_ = 0;
    int failedOpens_ = 0;
    std::function<void()> afterSize_;
};

} // namespace veclan::test
