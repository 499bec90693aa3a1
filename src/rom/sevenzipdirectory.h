#pragma once

// What the headers of a .7z tell of its directory before libarchive reads it. libarchive
// unpacks and parses the whole directory before it hands over the first entry, and reserves
// memory for every count it finds there, so a directory of a million entries, or a header that
// only claims them, packs into a few hundred bytes. The directory is looked at first, where
// libarchive would find it (at the start of the file, or after the stub of a self-extracting
// archive), and refused when it passes a bound or is damaged.

#include "rom/fileops.h"

#include <cstdint>
#include <optional>

namespace veclan {

// The bytes that the directory of the .7z open as fd unpacks to, as its headers give them:
// nothing when the file is not a .7z, cannot seek, or has headers that cannot be told (then
// libarchive says what is wrong). Reads through files and leaves the read position at 0.
std::optional<std::int64_t> sevenZipDirectorySize(FileOps &files, int fd);

// Throws veclan::Error when the file is a .7z whose directory passes a bound of the search
// (its size, its counts, the bytes to read for it) or is damaged, saying which. Reads through
// files, and leaves the read position at 0 when it returns.
void checkSevenZipDirectory(FileOps &files, int fd);

} // namespace veclan
