#include "rom/archivefileops.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace veclan {

bool ArchiveFileOps::isArchiveName(const std::string &path)
{
    // Told by the ending of the file's own name, in any case ("Demo.ZIP"); a name that is only
    // the ending (".zip", a hidden file) is none, whatever folder it is in.
    const QString name = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
    for (const QLatin1String suffix : {QLatin1String(".zip"), QLatin1String(".7z"), QLatin1String(".tar.gz"),
                                       QLatin1String(".tgz")})
        if (name.size() > suffix.size() && name.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    return false;
}

bool ArchiveFileOps::isExistingFile(const std::string &path)
{
    return files_.isExistingFile(path);
}

int ArchiveFileOps::open(const std::string &path)
{
    const int fd = files_.open(path);
    if (!isArchiveName(path))
        return fd;
    try {
        images_.insert_or_assign(fd, OpenImage{ArchiveImage::find(files_, fd)});
    } catch (...) {
        // The error that ended the search is the one to show; the archive must not stay open.
        try {
            files_.close(fd);
        } catch (...) {
        }
        throw;
    }
    return fd;
}

std::int64_t ArchiveFileOps::size(int fd)
{
    const auto it = images_.find(fd);
    // For an image too large to load, this is more than read() delivers, as only its first bytes
    // are kept.
    return it == images_.end() ? files_.size(fd) : it->second.image.size();
}

std::size_t ArchiveFileOps::read(int fd, std::span<std::uint8_t> buffer)
{
    const auto it = images_.find(fd);
    if (it == images_.end())
        return files_.read(fd, buffer);
    OpenImage &open = it->second;
    const std::vector<std::uint8_t> &bytes = open.image.bytes();
    // position never passes bytes.size(), so the subtraction cannot wrap: 10 bytes read with a
    // buffer of 8 give 8, 2, then 0.
    const std::size_t n = std::min(buffer.size(), bytes.size() - open.position);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(open.position), n, buffer.begin());
    open.position += n;
    return n;
}

std::int64_t ArchiveFileOps::seek(int fd, std::int64_t offset, int whence)
{
    // The search for the image seeks through files_ directly, so this refusal does not touch it.
    if (images_.contains(fd))
        throwIoError(ESPIPE);
    return files_.seek(fd, offset, whence);
}

void ArchiveFileOps::close(int fd)
{
    // Dropped before closing, so that a reused descriptor number finds no old image, even if the
    // close throws.
    images_.erase(fd);
    files_.close(fd);
}

} // namespace veclan
