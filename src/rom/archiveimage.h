#pragma once

// The program image inside an archive (.zip, .7z, .tar.gz): the archive's one file, or its one
// file ending in .rom when it holds several. Folders and links do not count, nor the resource
// forks of macOS archivers (__MACOSX/). The archive is read through the file operations, so
// their errors reach the operator as for a plain image; libarchive does the rest.

#include "rom/fileops.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace veclan {

// Whether name ends in suffix, given in lower case, whatever the case of its ASCII letters:
// archives and images are told by their endings ("GAME.ROM", "Demo.ZIP").
bool endsWithNoCase(std::string_view name, std::string_view suffix);

class ArchiveImage {
public:
    // Reads the archive open as fd in files. Throws veclan::Error when it holds no one image
    // (saying why), with libarchive's text when it is damaged, or with the file operations'
    // error.
    static ArchiveImage find(FileOps &files, int fd);

    // The image's bytes: all of them, or, for an image too large to load, as many as the
    // smallest size the loader refuses (kRomSizeRefused). No more is ever read.
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }
    // The image's size as the archive tells it, or as far as it was read.
    std::int64_t size() const { return size_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::int64_t size_ = 0;

    friend class ArchiveScan;
};

} // namespace veclan
