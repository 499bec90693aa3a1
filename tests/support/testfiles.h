#pragma once

// Images and their files for the tests that run the program.

#include <QByteArray>
#include <QString>

namespace veclan::test {

QByteArray randomBytes(int size);
// True when the whole of bytes is in the file, which is created or emptied first.
bool writeFile(const QString &path, const QByteArray &bytes);
// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &path);

} // namespace veclan::test
