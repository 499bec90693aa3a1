#pragma once

// The program image inside an archive (.zip, .7z, .tar.gz): the archive's one file, or its one
// file ending in .rom when it holds several. Folders and links do not count, nor the resource
// forks of macOS archivers (__MACOSX/). The archive is read through the file operations, so
// their errors reach the operator as for a plain image; libarchive does the rest.
//
// The search runs while no other event is served, so it is bounded: an archive of more
// entries, unpacked bytes or bytes to read than any archive around one image of at most 48 KB
// needs is refused as soon as it passes a bound, whatever it would have held after that.

#include "rom/fileops.h"

#include <cstdint>
#include <vector>

namespace veclan {

// Entries of any kind (files, folders, links) that a search looks at. An image with its
// notes, pictures and folders, even a few dozen images side by side, stays far below it;
// reading this many headers takes milliseconds.
inline constexpr int kArchiveEntriesMax = 1000;
// Bytes that the directory of a .7z unpacks to, as the headers in front of it give them, before
// libarchive unpacks it: the names and times of a thousand entries take half of it at most.
inline constexpr std::int64_t kArchiveDirectoryMax = 1'000'000;
// Bytes of the archive file read: libarchive unpacks a .7z at only 5 to 8 MB a second when its
// content does not pack, and all it unpacks it has read, so this holds such an archive to some
// 0.3 s. A .zip is read only where it is needed; the members it passes over are jumped.
inline constexpr std::int64_t kArchiveReadMax = 2'000'000;
// Bytes of all members together, as their headers give them or as they unpack, whichever is
// more: a member that is not the image has to be unpacked to get past it in a .7z or a
// .tar.gz. Room for an image of many megabytes that packs well, which is then refused for its
// size as a plain file would be; libarchive unpacks this much of what packs well in a tenth of
// a second, and what packs worse meets the bound on bytes read first.
inline constexpr std::int64_t kArchiveUnpackedMax = 32'000'000;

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
