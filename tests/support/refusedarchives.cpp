/*
 * Pairs each way of refusing an archive with its expected texts and builds a file meant to provoke
 * it. The Refusal in a case from refusalCases() goes to writeRefused(), which takes the ending
 * from suffix() and the contents from write(). Ordinary members go through the archive writer,
 * while headers with false values are put together by the sevenzip helpers.
 */
#include "support/refusedarchives.h"

#include "rom/archivebounds.h"
#include "support/archivewriter.h"
#include "support/sevenzipcraft.h"
#include "support/testfiles.h"

#include <QDir>

namespace veclan::test {

namespace {

namespace craft = sevenzip;

const QByteArray kImage(300, 'i');

// Names of 4000 characters, enough of them that the names alone unpack past the bound of a
// directory.
QList<ArchiveMember> longNames()
{
    QList<ArchiveMember> members{{QStringLiteral("game.rom"), kImage}};
    // The division rounds down and <= adds one more name, so the count times 4000 always exceeds
    // the bound: a bound of 10000 would give i = 0 to 2, three names and 12000 characters. The
    // number in front keeps the names distinct.
    for (int i = 0; i <= kArchiveDirectoryMax / 4000; ++i)
        members.append(ArchiveMember(QStringLiteral("%1-").arg(i) + QString(4000, u'n')));
    return members;
}

// The ending has to agree with the format that write() produces for the same refusal, so change
// the two together. The default covers the .zip cases and also NotAnArchive, whose contents are
// plain text.
QString suffix(Refusal refusal)
{
    switch (refusal) {
    case Refusal::Damaged:
    case Refusal::TooManyEntries:
    case Refusal::DirectoryTooLarge: return QStringLiteral(".7z");
    case Refusal::TooLong: return QStringLiteral(".tar.gz");
    default: return QStringLiteral(".zip");
    }
}

bool write(const QString &path, Refusal refusal)
{
    switch (refusal) {
    case Refusal::NoFile:
        // The end of a central directory and nothing else.
        return writeFile(path, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    case Refusal::NoRom:
        return writeArchive(path, ArchiveFormat::Zip,
                            {{QStringLiteral("notes.txt"), "notes"}, {QStringLiteral("picture.png"), "picture"}});
    case Refusal::ManyRoms:
        return writeArchive(path, ArchiveFormat::Zip,
                            {{QStringLiteral("a.rom"), kImage}, {QStringLiteral("b.rom"), kImage},
                             {QStringLiteral("c.rom"), kImage}});
    case Refusal::Damaged: {
        // The description really follows the start header directly, but the header places it 2^40
        // bytes further on. Both digests are computed from the values given, so the offset is what
        // is wrong, not a checksum. The cast comes before the shift because an int cannot be
        // shifted by 40.
        const QByteArray description = craft::copyEncoded(16, craft::number(16));
        return writeFile(path,
                          craft::startHeader(0, quint64(1) << 40, description) + description);
    }
    case Refusal::TooManyEntries:
        // The count is only declared: number() packs 31000000 into four bytes (E1 C0 05 D9), so
        // the whole description is 23 bytes long.
        return writeFile(path,
                          craft::archive({}, QByteArray("\x17\x07\x0B", 3) + craft::number(31'000'000) + QByteArray(16, '\0')));
    case Refusal::TooLarge: {
        ArchiveMember zeros{QStringLiteral("filler.bin")};
        // One byte past the bound is enough, and the filler stands ahead of game.rom.
        zeros.zeros = kArchiveUnpackedMax + 1;
        return writeArchive(path, ArchiveFormat::Zip, {zeros, {QStringLiteral("game.rom"), kImage}});
    }
    case Refusal::DirectoryTooLarge:
        return writeArchive(path, ArchiveFormat::SevenZip, longNames(), "7zip:compression=deflate");
    case Refusal::TooLong:
        // Random bytes gain nothing from gzip, so the packed file stays longer than the bound on
        // bytes read, with 100000 bytes to spare.
        return writeArchive(path, ArchiveFormat::TarGz,
                            {{QStringLiteral("game.rom"), kImage}, {QStringLiteral("noise.bin"), randomBytes(kArchiveReadMax + 100'000)}});
    case Refusal::NotAnArchive:
        return writeFile(path, "not an archive at all\n");
    }
    return false;
}

} // namespace

QList<RefusalCase> refusalCases()
{
    // Counts and limits are spelled out in these texts, not built from the constants or from the
    // members in write(), so they must be kept in step by hand.
    return {
        {"no file", Refusal::NoFile, QStringLiteral("The archive holds no file"), QStringLiteral("В архиве нет ни одного файла")},
        {"2 files, no .rom", Refusal::NoRom, QStringLiteral("The archive holds 2 files and none of them ends in .rom"),
         QStringLiteral("В архиве файлов: 2, и ни один не оканчивается на .rom")},
        {"3 .rom files", Refusal::ManyRoms, QStringLiteral("The archive holds 3 files ending in .rom, not one"),
         QStringLiteral("В архиве файлов с окончанием .rom: 3, а не один")},
        {"damaged", Refusal::Damaged, QStringLiteral("The archive is damaged"), QStringLiteral("Архив повреждён")},
        {"more than 1000 entries", Refusal::TooManyEntries,
         QStringLiteral("The archive holds more than 1000 entries, more than an archive of a program image needs"),
         QStringLiteral("В архиве больше 1000 записей — больше, чем нужно архиву с образом программы")},
        {"more than 32 MB unpacked", Refusal::TooLarge,
         QStringLiteral("The archive unpacks to more than 32 MB, more than an archive of a program image needs"),
         QStringLiteral("Архив распаковывается более чем в 32 МБ — больше, чем нужно архиву с образом программы")},
        {"a directory of more than 1 MB", Refusal::DirectoryTooLarge,
         QStringLiteral("The archive's directory unpacks to more than 1 MB, more than an archive of a program image needs"),
         QStringLiteral("Оглавление архива распаковывается более чем в 1 МБ — больше, чем нужно архиву с образом программы")},
        {"more than 2 MB read", Refusal::TooLong,
         QStringLiteral("Looking through the archive reads more than 2 MB of it, more than an archive of a program image needs"),
         QStringLiteral("Просмотр архива читает из него больше 2 МБ — больше, чем нужно архиву с образом программы")},
        // libarchive's own text.
        {"no archive at all", Refusal::NotAnArchive, QStringLiteral("Unrecognized archive format"),
         QStringLiteral("Unrecognized archive format")},
    };
}

QString writeRefused(const QString &folder, Refusal refusal)
{
    // The enum's number makes the name, so Damaged gives refused-3.7z. Removing an earlier file
    // first keeps a failed write from leaving old contents under that name.
    const QString path = QDir(folder).filePath(QStringLiteral("refused-%1").arg(static_cast<int>(refusal)) + suffix(refusal));
    QFile::remove(path);
    return write(path, refusal) ? path : QString();
}

} // namespace veclan::test
