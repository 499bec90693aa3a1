#include "rom/fileops.h"

#include "engine/error.h"
#include "engine/messages.h"

#include <cerrno>

namespace veclan {

std::string ioErrorMessage(int errnum)
{
    switch (errnum) {
    case ENOENT:
        return msg::kFileNotFound;
    // The path itself is unusable: a part of it that should be a folder is not one, or it is
    // too long or loops.
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return msg::kInvalidFilename;
    case EMFILE:
    case ENFILE:
        return msg::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
        return msg::kFileAccessDenied;
    default: {
        std::string text = msg::kIoError;
        const std::size_t at = text.find("%1");
        return text.replace(at, 2, std::to_string(errnum));
    }
    }
}

std::int64_t FileOps::seek(int fd, std::int64_t offset, int whence)
{
    (void)fd;
    (void)offset;
    (void)whence;
    throwIoError(ESPIPE);
}

void throwIoError(int errnum)
{
    throw Error(ioErrorMessage(errnum));
}

} // namespace veclan
