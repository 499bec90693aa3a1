#pragma once

// The program image inside an archive (.zip, .7z, .tar.gz): the archive's one file, or its one
// file ending in .rom when it holds several. Folders and links do not count, nor the resource
// forks of macOS archivers (__MACOSX/). The archive is read through the file operations, so
// their errors reach the operator as for a plain image; libarchive does the rest.
//
// The search runs while no other event is served, so it is bounded: an archive of more
// entries, unpacked bytes or bytes to read than any archive around one image of at most 48 KB
// needs is refused as soon as it passes a bound, whatever it would have held after that.

#include "rom/archivebounds.h"
#include "rom/fileops.h"

#include <cstdint>
#include <vector>

namespace veclan {

class ArchiveImage {
public:
    // Reads the archive open as fd in files. Throws veclan::Error when it holds no one image
    // or passes a bound (saying why), with libarchive's text when it is damaged, or with the
    // file operations' error.
    static ArchiveImage find(FileOps &files, int fd);

    // The image's bytes: all of them, or, for an image too large to load, as many as the
    // smallest size the loader refuses (kRomSizeRefused). No more is ever kept.
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }
    // The image's size: as its header gives it, or as far as it unpacked when that is more.
    std::int64_t size() const { return size_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::int64_t size_ = 0;

    friend class ArchiveScan;
};

} // namespace veclan
