#pragma once

// File operations that open an archive as the program image inside it. A path ending in .zip,
// .7z, .tar.gz or .tgz (in any case) names an archive: open() finds its image (ArchiveImage),
// and size(), read() and close() then serve the image, so that the loader tests, reads and counts
// it as it would the image's own file. Every other path, and the archive file itself, goes to
// the file operations beneath.

#include "rom/archiveimage.h"
#include "rom/fileops.h"

#include <map>

namespace veclan {

class ArchiveFileOps : public FileOps {
public:
    explicit ArchiveFileOps(FileOps &files) : files_(files) {}

    static bool isArchiveName(const std::string &path);

    bool isExistingFile(const std::string &path) override;
    int open(const std::string &path) override;
    std::int64_t size(int fd) override;
    std::size_t read(int fd, std::span<std::uint8_t> buffer) override;
    std::int64_t seek(int fd, std::int64_t offset, int whence) override;
    void close(int fd) override;

private:
    struct OpenImage {
        ArchiveImage image;
        std::size_t position = 0;
    };

    FileOps &files_;
    // The images of the open archives, by the archive file's descriptor.
    std::map<int, OpenImage> images_;
};

} // namespace veclan
