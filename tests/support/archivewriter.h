#pragma once

// Archives for the tests, written with libarchive: .zip, .7z and .tar.gz files with the given
// files and folders, also members of many megabytes that pack small (runs of zeros, holes).

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace veclan::test {

enum class ArchiveFormat { Zip, SevenZip, TarGz };

struct ArchiveMember {
    ArchiveMember(QString name = {}, QByteArray bytes = {}, bool folder = false)
        : name(std::move(name)), bytes(std::move(bytes)), folder(folder)
    {
    }

    QString name;          // with '/' between folders
    QByteArray bytes;
    bool folder = false;
    qint64 zeros = 0;      // zero bytes after bytes, written piecewise however many they are
    // For a sparse file in a .tar.gz: the (offset, length) ranges that hold data, in order; the
    // bytes between and after them are holes, which the archive does not store.
    QList<std::pair<qint64, qint64>> data;
};

// The file name ending of each format: ".zip", ".7z", ".tar.gz".
QString archiveSuffix(ArchiveFormat format);
// Writes the members, in order, into a new archive at path; false when that fails. options are
// libarchive's writer options ("7zip:compression=store").
bool writeArchive(const QString &path, ArchiveFormat format, const QList<ArchiveMember> &members,
                  const char *options = nullptr);

} // namespace veclan::test
