#pragma once

// The directory of a .7z whose header is packed, unpacked by libarchive without letting it read
// that header's description itself: the packed bytes and the first folder's coders are put into
// a small archive of our own making, with one file and a header that holds nothing else, and
// that file's bytes are the directory. libarchive then reserves nothing from the counts of the
// original description, and unpacks no more than the limit.

#include <cstdint>
#include <span>
#include <vector>

namespace veclan {

// packed: the folder's packed streams, one after another, of the sizes given; folder and sizes:
// the folder and its unpack sizes as they stand in the description. Throws veclan::Error with
// libarchive's text when the bytes do not unpack, or SevenZipReader::Malformed when more than
// limit bytes come out.
std::vector<std::uint8_t> unpackSevenZipHeader(std::span<const std::uint8_t> packed,
                                               std::span<const std::uint64_t> packSizes,
                                               std::span<const std::uint8_t> folder,
                                               std::span<const std::uint8_t> sizes, std::size_t limit);

} // namespace veclan
