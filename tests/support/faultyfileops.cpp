/*
 * Wraps real file operations, counting each call before anything can go wrong and then either
 * throwing the chosen error or passing the call on. One failure setting is held at a time, so a
 * new one replaces the last.
 */
#include "support/faultyfileops.h"

#include <algorithm>

namespace veclan::test {

void FaultyFileOps::fail(FileOp op, int errnum, std::size_t afterBytes)
{
    failOp_ = op;
    errnum_ = errnum;
    failAfter_ = afterBytes;
}

bool FaultyFileOps::isExistingFile(const std::string &path)
{
    count(FileOp::Exists);
    return real_.isExistingFile(path);
}

int FaultyFileOps::open(const std::string &path)
{
    count(FileOp::Open);
    try {
        if (failing(FileOp::Open))
            throwIoError(errnum_);
        return real_.open(path);
    } catch (...) {
        // Injected and real failures both land here, which keeps the count of open files right.
        ++failedOpens_;
        throw;
    }
}

std::int64_t FaultyFileOps::size(int fd)
{
    count(FileOp::Size);
    if (failing(FileOp::Size))
        throwIoError(errnum_);
    const std::int64_t n = real_.size(fd);
    // The size is already taken, so the caller gets the old figure even if the hook changes the
    // file.
    if (afterSize_)
        afterSize_();
    return n;
}

std::size_t FaultyFileOps::read(int fd, std::span<std::uint8_t> buffer)
{
    count(FileOp::Read);
    std::size_t want = buffer.size();
    if (chunk_ > 0)
        want = std::min(want, chunk_);
    if (failing(FileOp::Read)) {
        if (bytesRead_ >= failAfter_)
            throwIoError(errnum_);
        // Cuts the read so that it stops exactly at the limit: with a limit of 100 and pieces of
        // 64, reads give 64, then 36, and the next one throws. The byte total runs on across
        // files.
        want = std::min(want, failAfter_ - bytesRead_);
    }
    const std::size_t n = real_.read(fd, buffer.first(want));
    bytesRead_ += n;
    return n;
}

void FaultyFileOps::close(int fd)
{
    count(FileOp::Close);
    // The real descriptor is released before the error is thrown, so an injected failure leaks
    // nothing.
    real_.close(fd);
    if (failing(FileOp::Close))
        throwIoError(errnum_);
}

} // namespace veclan::test
