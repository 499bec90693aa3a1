#pragma once

// Archives for the tests, written with libarchive: .zip, .7z and .tar.gz files with the given
// files and folders.

#include <QByteArray>
#include <QList>
#include <QString>

namespace veclan::test {

enum class ArchiveFormat { Zip, SevenZip, TarGz };

struct ArchiveMember {
    QString name;          // with '/' between folders
    QByteArray bytes;
    bool folder = false;
};

// The file name ending of each format: ".zip", ".7z", ".tar.gz".
QString archiveSuffix(ArchiveFormat format);
// Writes the members, in order, into a new archive at path; false when that fails.
bool writeArchive(const QString &path, ArchiveFormat format, const QList<ArchiveMember> &members);

} // namespace veclan::test
