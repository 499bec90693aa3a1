#include "rom/posixfileops.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veclan {

bool PosixFileOps::isExistingFile(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int PosixFileOps::open(const std::string &path)
{
    // O_NONBLOCK stays set: should the path have turned into a FIFO or a device since the
    // existence test, neither the open nor a read can then stall the window. A regular file
    // reads the same with it.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwIoError(errno);
    return fd;
}

std::int64_t PosixFileOps::size(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) < 0)
        throwIoError(errno);
    return static_cast<std::int64_t>(st.st_size);
}

std::size_t PosixFileOps::read(int fd, std::span<std::uint8_t> buffer)
{
    ssize_t n;
    do {
        n = ::read(fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        throwIoError(errno);
    return static_cast<std::size_t>(n);
}

std::int64_t PosixFileOps::seek(int fd, std::int64_t offset, int whence)
{
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (at < 0)
        throwIoError(errno);
    return static_cast<std::int64_t>(at);
}

void PosixFileOps::close(int fd)
{
    // No retry on EINTR: the descriptor is released whatever close reports, and a second close
    // could hit a descriptor opened meanwhile.
    if (::close(fd) < 0)
        throwIoError(errno);
}

} // namespace veclan
