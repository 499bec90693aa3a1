#pragma once

// .7z files put together byte by byte, for headers that no archiver writes: a start header with
// its digest, then packed bytes, then the description of the directory, each part as given.

#include <QByteArray>

namespace veclan::test::sevenzip {

// 7-Zip's NUMBER in its shortest form, and in its longest (a first byte 0xFF and eight bytes).
QByteArray number(quint64 value);
QByteArray longNumber(quint64 value);

// The start header for a description of length bytes at offset after it, with the digests.
QByteArray startHeader(quint64 offset, quint64 length, const QByteArray &description);
// A whole archive: start header, packed bytes, description.
QByteArray archive(const QByteArray &packed, const QByteArray &description);
// The description of a directory that is packed with the copy coder (which leaves it as it is):
// one packed stream of packedSize bytes at the start, one folder that unpacks to unpackedSize
// (a NUMBER as it is to stand there).
QByteArray copyEncoded(quint64 packedSize, const QByteArray &unpackedSize);
// An archive whose directory, the given bytes, is packed with the copy coder.
QByteArray withCopiedDirectory(const QByteArray &directory);

} // namespace veclan::test::sevenzip
