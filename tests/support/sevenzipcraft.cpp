#include "support/sevenzipcraft.h"

#include <zlib.h>

namespace veclan::test::sevenzip {

namespace {

QByteArray littleEndian(quint64 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xFF);
    return out;
}

quint32 crc(const QByteArray &bytes)
{
    return quint32(::crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
}

} // namespace

QByteArray number(quint64 value)
{
    // n bytes follow when the value fits in 8 * n bits and 7 - n bits of the first byte.
    for (int n = 0; n < 8; ++n) {
        if (value < (quint64(1) << (7 * (n + 1))))
            return char(((0xFF00 >> n) & 0xFF) | (value >> (8 * n))) + littleEndian(value, n);
    }
    return longNumber(value);
}

QByteArray longNumber(quint64 value)
{
    return char(0xFF) + littleEndian(value, 8);
}

QByteArray startHeader(quint64 offset, quint64 length, const QByteArray &description)
{
    const QByteArray tail = littleEndian(offset, 8) + littleEndian(length, 8) + littleEndian(crc(description), 4);
    return QByteArray("7z\xBC\xAF\x27\x1C\x00\x04", 8) + littleEndian(crc(tail), 4) + tail;
}

QByteArray archive(const QByteArray &packed, const QByteArray &description)
{
    return startHeader(quint64(packed.size()), quint64(description.size()), description) + packed + description;
}

QByteArray copyEncoded(quint64 packedSize, const QByteArray &unpackedSize)
{
    // kEncodedHeader; PackInfo: at 0, one stream of packedSize; UnpackInfo: one folder of one
    // coder, id 00 (copy), unpacking to unpackedSize; end.
    return QByteArray("\x17\x06\x00\x01\x09", 5) + number(packedSize) + QByteArray("\x00\x07\x0B\x01\x00\x01\x01\x00\x0C", 9)
         + unpackedSize + QByteArray("\x00\x00", 2);
}

QByteArray withCopiedDirectory(const QByteArray &directory)
{
    return archive(directory, copyEncoded(quint64(directory.size()), number(quint64(directory.size()))));
}

} // namespace veclan::test::sevenzip
