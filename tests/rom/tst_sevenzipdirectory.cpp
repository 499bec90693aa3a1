// The size of a .7z's directory, told from the headers in front of it: as large as the names
// and the rest of the entries make it, nothing for what is no .7z or cannot be read so far,
// and the file left to be read from its start.

#include "rom/posixfileops.h"
#include "rom/sevenzipdirectory.h"
#include "support/archivewriter.h"
#include "support/faultyfileops.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <optional>

using namespace veclan;
using test::ArchiveFormat;
using test::ArchiveMember;

Q_DECLARE_METATYPE(ArchiveFormat)

namespace {

// count members with names of nameLength characters, a few bytes each.
QList<ArchiveMember> named(int count, int nameLength)
{
    QList<ArchiveMember> out;
    for (int i = 0; i < count; ++i)
        out.append(ArchiveMember(QStringLiteral("%1-").arg(i, 4, 10, QLatin1Char('0')) + QString(nameLength - 5, u'n'),
                                 QByteArray(i % 50, 'x')));
    return out;
}

} // namespace

class TestSevenZipDirectory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void sizeOfTheDirectory_data();
    void sizeOfTheDirectory();
    void notToldWithoutSeeking();

private:
    QTemporaryDir dir_;
    PosixFileOps posix_;
};

void TestSevenZipDirectory::sizeOfTheDirectory_data()
{
    QTest::addColumn<ArchiveFormat>("format");
    QTest::addColumn<QList<ArchiveMember>>("members");
    QTest::addColumn<int>("cutTo");          // bytes the file is cut to, -1 to leave it whole
    QTest::addColumn<qint64>("atLeast");     // -1: no size told
    QTest::addColumn<qint64>("atMost");

    // Names are held in UTF-16: two bytes a character, and the entry's sizes, times and
    // attributes besides.
    QTest::newRow("a few short names") << ArchiveFormat::SevenZip << named(3, 10) << -1 << qint64(3 * 20) << qint64(1000);
    QTest::newRow("a thousand short names")
        << ArchiveFormat::SevenZip << named(1000, 12) << -1 << qint64(1000 * 24) << qint64(1000 * 60);
    QTest::newRow("long names") << ArchiveFormat::SevenZip << named(300, 2000) << -1 << qint64(300 * 4000)
                                << qint64(300 * 4100);
    QTest::newRow("no members") << ArchiveFormat::SevenZip << QList<ArchiveMember>{} << -1 << qint64(0) << qint64(100);
    QTest::newRow("cut inside the start header") << ArchiveFormat::SevenZip << named(3, 10) << 20 << qint64(-1) << qint64(-1);
    QTest::newRow("cut before the directory") << ArchiveFormat::SevenZip << named(3, 10) << 40 << qint64(-1) << qint64(-1);
    QTest::newRow("a .zip") << ArchiveFormat::Zip << named(3, 10) << -1 << qint64(-1) << qint64(-1);
    QTest::newRow("a .tar.gz") << ArchiveFormat::TarGz << named(3, 10) << -1 << qint64(-1) << qint64(-1);
}

void TestSevenZipDirectory::sizeOfTheDirectory()
{
    QFETCH(ArchiveFormat, format);
    QFETCH(QList<ArchiveMember>, members);
    QFETCH(int, cutTo);
    QFETCH(qint64, atLeast);
    QFETCH(qint64, atMost);

    const QString path = dir_.filePath(QStringLiteral("case") + test::archiveSuffix(format));
    QFile::remove(path);
    QVERIFY(test::writeArchive(path, format, members));
    if (cutTo >= 0)
        QVERIFY(QFile::resize(path, cutTo));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray start = file.read(16);

    const int fd = posix_.open(QFile::encodeName(path).toStdString());
    const std::optional<std::int64_t> size = sevenZipDirectorySize(posix_, fd);
    // The file is read from its start afterwards, as libarchive expects.
    std::array<std::uint8_t, 16> again{};
    const std::size_t n = posix_.read(fd, again);
    posix_.close(fd);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(again.data()), qsizetype(n)), start);

    if (atLeast < 0) {
        QVERIFY(!size);
        return;
    }
    QVERIFY(size);
    QVERIFY2(*size >= atLeast && *size <= atMost, QByteArray::number(qint64(*size)).constData());
}

void TestSevenZipDirectory::notToldWithoutSeeking()
{
    // File operations that cannot seek: nothing is read, for libarchive to read the file from
    // its start (and to fail on a .7z, which it cannot read without seeking).
    const QString path = dir_.filePath(QStringLiteral("stream.7z"));
    QVERIFY(test::writeArchive(path, ArchiveFormat::SevenZip, named(3, 10)));
    test::FaultyFileOps streaming(posix_);
    const int fd = streaming.open(QFile::encodeName(path).toStdString());
    QVERIFY(!sevenZipDirectorySize(streaming, fd));
    QCOMPARE(streaming.bytesRead(), std::size_t(0));
    streaming.close(fd);
}

QTEST_APPLESS_MAIN(TestSevenZipDirectory)
#include "tst_sevenzipdirectory.moc"
