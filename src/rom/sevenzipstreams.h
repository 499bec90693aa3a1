#pragma once

// The parts of a .7z header that say what libarchive will reserve memory for: the packed
// streams, the folders (chains of coders) and the streams they unpack to, and the files. Read as
// libarchive reads them, so that both see the same counts, and refused before libarchive sees
// them when a count passes what an archive of a program image needs (veclan::Error), or when
// the header is malformed (SevenZipReader::Malformed).

#include "rom/sevenzipreader.h"

#include <cstdint>
#include <vector>

namespace veclan {

// Property ids of the 7-Zip format.
namespace sevenzip {
inline constexpr std::uint8_t kEnd = 0x00;
inline constexpr std::uint8_t kHeader = 0x01;
inline constexpr std::uint8_t kArchiveProperties = 0x02;
inline constexpr std::uint8_t kMainStreamsInfo = 0x04;
inline constexpr std::uint8_t kFilesInfo = 0x05;
inline constexpr std::uint8_t kPackInfo = 0x06;
inline constexpr std::uint8_t kUnpackInfo = 0x07;
inline constexpr std::uint8_t kSubStreamsInfo = 0x08;
inline constexpr std::uint8_t kSize = 0x09;
inline constexpr std::uint8_t kCrc = 0x0A;
inline constexpr std::uint8_t kFolder = 0x0B;
inline constexpr std::uint8_t kCodersUnpackSize = 0x0C;
inline constexpr std::uint8_t kNumUnpackStream = 0x0D;
inline constexpr std::uint8_t kName = 0x11;
inline constexpr std::uint8_t kEncodedHeader = 0x17;
} // namespace sevenzip

// What a StreamsInfo holds, as far as a search needs it.
struct SevenZipStreams {
    std::uint64_t packPosition = 0;            // of the first packed stream, after the start header
    std::uint64_t packStreams = 0;
    std::vector<std::uint64_t> packSizes;      // empty when the header gives none
    // Per folder: how many streams it takes in packed, and all the sizes it unpacks to (one per
    // stream out of its coders, the folder's result among them).
    std::vector<std::uint64_t> folderPacked;
    std::vector<std::vector<std::uint64_t>> folderUnpacked;
    std::vector<bool> folderDigest;            // whether the folder's result has a digest
    // The first folder as it stands in the header, and its unpack sizes as they stand there:
    // kept only when asked, to unpack an encoded directory with.
    std::vector<std::uint8_t> firstFolder;
    std::vector<std::uint8_t> firstFolderSizes;
};

// Reads a StreamsInfo, from its first property to its end marker.
SevenZipStreams readSevenZipStreams(SevenZipReader &r, bool keepFirstFolder);
// Reads a directory after its kHeader byte, to its end marker.
void readSevenZipHeader(SevenZipReader &r);

} // namespace veclan
