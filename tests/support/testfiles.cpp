/*
 * Makes random image bytes and moves whole byte arrays to and from files, reporting failure by
 * return value.
 */
#include "support/testfiles.h"

#include <QFile>
#include <QRandomGenerator>

namespace veclan::test {

QByteArray randomBytes(int size)
{
    // The loop overwrites every byte, so no fill is needed.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &b : bytes)
        b = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An empty file gives the same result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace veclan::test
