#pragma once

// How far an archive is looked through before it is refused: the search runs while no other
// event is served, so every step of it is bounded, whatever the archive claims or holds.

#include "engine/error.h"

#include <cstdint>
#include <string>

namespace veclan {

// Entries of any kind (files, folders, links) that a search looks at. An image with its
// notes, pictures and folders, even a few dozen images side by side, stays far below it;
// reading this many headers takes milliseconds. A .7z's directory is held to it before
// libarchive reads the directory: its files, folders (runs of packed data) and streams, each
// of which stands for one entry at least.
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

// A refusal (one of msg::kArchive…) with its count or bound for %1.
inline Error refusal(const char *pattern, std::int64_t count)
{
    return Error::fromPattern(pattern, {std::to_string(count)});
}

} // namespace veclan
