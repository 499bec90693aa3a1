/*
 * Drives one libarchive writer from creation to close. The format is chosen first, then the
 * options, then the file is opened, and each member follows as a header, its bytes and a run of
 * zeros. Failures travel back as false through every helper, and the first one ends the writing,
 * which can leave a partial file at the path.
 */
#include "support/archivewriter.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

namespace veclan::test {

namespace {

bool setFormat(archive *a, ArchiveFormat format)
{
    switch (format) {
    case ArchiveFormat::Zip:
        return archive_write_set_format_zip(a) == ARCHIVE_OK;
    case ArchiveFormat::SevenZip:
        return archive_write_set_format_7zip(a) == ARCHIVE_OK;
    case ArchiveFormat::TarGz:
        return archive_write_set_format_pax_restricted(a) == ARCHIVE_OK
            && archive_write_add_filter_gzip(a) == ARCHIVE_OK;
    }
    return false;
}

bool writeZeros(archive *a, qint64 count)
{
    static const QByteArray zeros(1024 * 1024, '\0');
    while (count > 0) {
        // The last piece may be shorter than the buffer: a count of 2621440 goes out as 1048576,
        // 1048576 and 524288 bytes. A count of zero writes nothing and succeeds.
        const auto n = static_cast<size_t>(std::min<qint64>(count, zeros.size()));
        if (archive_write_data(a, zeros.constData(), n) != static_cast<la_ssize_t>(n))
            return false;
        count -= static_cast<qint64>(n);
    }
    return true;
}

bool writeMember(archive *a, const ArchiveMember &member)
{
    std::unique_ptr<archive_entry, void (*)(archive_entry *)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), member.name.toUtf8().constData());
    archive_entry_set_filetype(entry.get(), member.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), member.folder ? 0755 : 0644);
    // The header announces the size before any data follows, so it has to equal what is written
    // below: 10 bytes with 90 zeros are declared as 100.
    archive_entry_set_size(entry.get(), member.folder ? 0 : member.bytes.size() + member.zeros);
    // The ranges belong to the entry's header, so they have to be set before it is written.
    for (const auto &[offset, length] : member.data)
        archive_entry_sparse_add_entry(entry.get(), offset, length);
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK)
        return false;
    // A sparse file is handed over whole; the writer keeps what lies in its data ranges.
    if (!member.folder && !member.bytes.isEmpty()
        && archive_write_data(a, member.bytes.constData(), static_cast<size_t>(member.bytes.size()))
               != member.bytes.size())
        return false;
    return writeZeros(a, member.zeros) && archive_write_finish_entry(a) == ARCHIVE_OK;
}

} // namespace

QString archiveSuffix(ArchiveFormat format)
{
    switch (format) {
    case ArchiveFormat::Zip:
        return QStringLiteral(".zip");
    case ArchiveFormat::SevenZip:
        return QStringLiteral(".7z");
    case ArchiveFormat::TarGz:
        return QStringLiteral(".tar.gz");
    }
    return {};
}

bool writeArchive(const QString &path, ArchiveFormat format, const QList<ArchiveMember> &members,
                  const char *options)
{
    std::unique_ptr<archive, int (*)(archive *)> a(archive_write_new(), archive_write_free);
    // The order matters: libarchive takes formats and options only before the file is opened, and
    // an option addressed to a format finds it only once that format is set.
    if (!a || !setFormat(a.get(), format)
        || (options && archive_write_set_options(a.get(), options) != ARCHIVE_OK)
        || archive_write_open_filename(a.get(), QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    for (const ArchiveMember &member : members)
        if (!writeMember(a.get(), member))
            return false;
    // Closing writes what ends the archive, such as the zip directory, so an error can still
    // appear here. The deleter's own result is dropped, hence the explicit close.
    return archive_write_close(a.get()) == ARCHIVE_OK;
}

} // namespace veclan::test
