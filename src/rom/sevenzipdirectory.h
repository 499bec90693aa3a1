#pragma once

// What the start of a .7z tells of its directory before anything is unpacked. libarchive
// unpacks and parses the whole directory before it hands over the first entry, and a
// directory of a million entries packs into a few hundred kilobytes; its size, given by the
// headers in front of it, lets such an archive be refused without unpacking it.

#include "rom/fileops.h"

#include <cstdint>
#include <optional>

namespace veclan {

// The bytes that the directory of the .7z open as fd unpacks to, as its headers give them:
// nothing when the file is not a .7z, cannot seek, or has headers that cannot be told (then
// libarchive says what is wrong). Reads through files and leaves the read position at 0.
std::optional<std::int64_t> sevenZipDirectorySize(FileOps &files, int fd);

} // namespace veclan
