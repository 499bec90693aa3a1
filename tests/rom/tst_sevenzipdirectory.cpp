// The size of a .7z's directory, told from the headers in front of it: as large as the names
// and the rest of the entries make it, nothing for what is no .7z or cannot be read so far,
// and the file left to be read from its start. And the directories that a search must refuse
// before libarchive reads them (behind a stub, described at length, claiming huge counts,
// pointing past the file's end), each refused with its reason in little time and memory, while
// such archives as libarchive writes, behind a stub too, still give their image.

#include "engine/error.h"
#include "engine/messages.h"
#include "rom/archiveimage.h"
#include "rom/posixfileops.h"
#include "rom/sevenzipdirectory.h"
#include "support/archivewriter.h"
#include "support/faultyfileops.h"
#include "support/sevenzipcraft.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>

#include <array>
#include <chrono>
#include <csignal>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veclan;
using test::ArchiveFormat;
using test::ArchiveMember;
namespace craft = test::sevenzip;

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


// A kilobyte field of /proc/PID/status ("VmRSS", "VmHWM"); -1 when it cannot be read.
qint64 statusKb(pid_t pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// What one search of an archive came to, and what it cost.
struct Search {
    QString outcome;   // the error's message, or "image of N bytes"
    double ms = 0;
    double peakMb = 0; // the most memory it held at once, beyond what was there before
};

constexpr qint64 kWatchMb = 1024;   // a search holding more is a bomb, and is ended there
constexpr int kWatchMs = 20000;

// Searches the archive at path in a child process, so that a search that took gigabytes or
// minutes (an archive that got past the guard) ends there and is told, without taking the
// machine with it.
Search searchApart(const QString &path)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {QStringLiteral("no pipe")};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The high-water mark from here on: writing 5 sets it back to what is resident now.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const qint64 before = statusKb(::getpid(), "VmRSS:");
        QElapsedTimer clock;
        clock.start();
        QByteArray outcome;
        PosixFileOps files;
        try {
            const int fd = files.open(QFile::encodeName(path).toStdString());
            outcome = "image of " + QByteArray::number(qint64(ArchiveImage::find(files, fd).size())) + " bytes";
        } catch (const Error &e) {
            outcome = e.what();
        } catch (const std::exception &e) {
            outcome = QByteArray("not a refusal: ") + e.what();
        }
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        const qint64 peak = statusKb(::getpid(), "VmHWM:") - before;
        const QByteArray report = QByteArray::number(ms) + ' ' + QByteArray::number(peak) + ' ' + outcome;
        (void)!::write(fds[1], report.constData(), std::size_t(report.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    Search search;
    QElapsedTimer clock;
    clock.start();
    QByteArray report;
    for (bool open = true; open;) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            open = n > 0;
            if (n > 0)
                report.append(buffer, n);
            continue;
        }
        const qint64 rss = statusKb(pid, "VmRSS:");
        if (rss > kWatchMb * 1024 || clock.elapsed() > kWatchMs) {
            ::kill(pid, SIGKILL);
            search.outcome = rss > kWatchMb * 1024 ? QStringLiteral("ended holding more than %1 MB").arg(kWatchMb)
                                                   : QStringLiteral("ended after %1 ms").arg(kWatchMs);
            open = false;
        }
    }
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    if (!search.outcome.isEmpty())
        return search;
    const QList<QByteArray> parts = report.split(' ');
    if (parts.size() < 3)
        return {QStringLiteral("the search ended without a word")};
    search.ms = parts[0].toDouble();
    search.peakMb = parts[1].toDouble() / 1024;
    search.outcome = QString::fromUtf8(report.mid(parts[0].size() + parts[1].size() + 2));
    return search;
}

QString bounded(const char *text, qint64 count)
{
    return QString::fromUtf8(refusal(text, count).what());
}

// A program's stub in front of an archive, as a self-extracting one has: "MZ" (a Windows
// program) or an ELF header, and then anything up to where the archive starts.
QByteArray stubbed(const QByteArray &kind, qsizetype at, const QByteArray &archive)
{
    QByteArray file = kind;
    file.append(at - file.size(), '\x90');
    return file + archive;
}

QByteArray archiveBytes(const QString &path, const QList<ArchiveMember> &members, const char *options = nullptr)
{
    QFile::remove(path);
    if (!test::writeArchive(path, ArchiveFormat::SevenZip, members, options))
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The directory of a packed header: kHeader, then what follows, then its end.
QByteArray directory(const QByteArray &inside)
{
    return '\x01' + inside + '\x00';
}

} // namespace

class TestSevenZipDirectory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void sizeOfTheDirectory_data();
    void sizeOfTheDirectory();
    void notToldWithoutSeeking();
    void hostileDirectories_data();
    void hostileDirectories();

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

void TestSevenZipDirectory::hostileDirectories_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("outcome");

    const QString tooMany = bounded(msg::kArchiveTooManyEntries, kArchiveEntriesMax);
    const QString tooLarge = bounded(msg::kArchiveDirectoryTooLarge, kArchiveDirectoryMax / 1'000'000);
    const QString damaged = QString::fromUtf8(msg::kArchiveDamaged);
    const QByteArray image = QByteArray(300, 'i');
    const QString loads = QStringLiteral("image of 300 bytes");
    const QString scratch = dir_.filePath(QStringLiteral("written.7z"));

    // Archives as libarchive writes them: a packed directory, and one as it stands (stored).
    const QByteArray small = archiveBytes(scratch, {{QStringLiteral("game.rom"), image}});
    const QByteArray stored = archiveBytes(scratch, {{QStringLiteral("game.rom"), image}}, "7zip:compression=store");
    QList<ArchiveMember> many{{QStringLiteral("game.rom"), image}};
    many += named(kArchiveEntriesMax + 200, 8);
    const QByteArray manyNames = archiveBytes(scratch, many);
    QList<ArchiveMember> longNames{{QStringLiteral("game.rom"), image}};
    longNames += named(300, 2000);
    const QByteArray longPacked = archiveBytes(scratch, longNames);
    const QByteArray longStored = archiveBytes(scratch, longNames, "7zip:compression=store");
    QVERIFY(!small.isEmpty() && !stored.isEmpty() && !manyNames.isEmpty() && !longPacked.isEmpty() && !longStored.isEmpty());

    QTest::newRow("as written") << small << loads;
    QTest::newRow("as written, the directory stored") << stored << loads;
    QTest::newRow("behind a Windows stub") << stubbed("MZ", 0x27000 + 17, small) << loads;
    QTest::newRow("behind an ELF stub")
        << stubbed("\x7F" "ELF", 0x50000 + 3, small) << loads;
    QTest::newRow("behind a stub, a directory of many entries") << stubbed("MZ", 0x30000, manyNames) << tooMany;
    QTest::newRow("behind a stub, a large directory") << stubbed("MZ", 0x27000, longPacked) << tooLarge;
    QTest::newRow("a large directory as it stands") << longStored << tooLarge;

    // A plain description that declares 31 million folders, in a few bytes.
    QTest::newRow("31 million folders declared")
        << craft::archive({}, QByteArray("\x17\x07\x0B", 3) + craft::number(31'000'000) + QByteArray(16, '\0'))
        << tooMany;
    // The counts of a packed directory, which only unpacking shows.
    QTest::newRow("a packed directory of 90 million files")
        << craft::withCopiedDirectory(directory('\x05' + craft::number(90'000'000) + QByteArray(1, '\0'))) << tooMany;
    QTest::newRow("a packed directory of 100 million streams")
        << craft::withCopiedDirectory(directory(QByteArray("\x04\x06\x00\x01\x09\x0A\x00\x07\x0B\x01\x00\x01\x01\x00\x0C\x0A\x00"
                                                           "\x08\x0D", 19)
                                                + craft::number(100'000'000) + QByteArray("\x00\x00", 2)))
        << tooMany;
    QTest::newRow("behind a stub, a packed directory of 100 million streams")
        << stubbed("MZ", 0x28000, craft::withCopiedDirectory(directory(
                                      QByteArray("\x04\x06\x00\x01\x09\x0A\x00\x07\x0B\x01\x00\x01\x01\x00\x0C\x0A\x00"
                                                 "\x08\x0D", 19)
                                      + craft::number(100'000'000) + QByteArray("\x00\x00", 2))))
        << tooMany;
    QTest::newRow("a plain directory of 90 million files")
        << craft::archive({}, directory('\x05' + craft::number(90'000'000) + QByteArray(1, '\0'))) << tooMany;

    // Descriptions longer than any window they are read through: 20,000 folders, and 900
    // folders of long properties that together unpack past the bound.
    QByteArray padded = QByteArray("\x17\x06\x00\x01\x09\x10\x00\x07\x0B", 9) + craft::number(20'000) + '\0';
    padded += QByteArray("\x01\x00", 2).repeated(20'000);
    QTest::newRow("a description of 20,000 folders") << craft::archive(QByteArray(16, 'p'), padded) << tooMany;
    QByteArray wide = QByteArray("\x17\x06\x00", 3) + craft::number(900) + '\x09' + craft::number(1).repeated(900)
                    + QByteArray("\x00\x07\x0B", 3) + craft::number(900) + '\0';
    wide += (QByteArray("\x01\x21\x00", 3) + craft::number(100) + QByteArray(100, 'q')).repeated(900);
    wide += '\x0C' + craft::number(2000).repeated(900) + QByteArray("\x00\x00", 2);
    QTest::newRow("a description of 96 KB") << craft::archive(QByteArray(900, 'p'), wide) << tooLarge;

    // Where the description lies, and how long it says it is, against the file's end.
    const QByteArray description = craft::copyEncoded(16, craft::number(16));
    QTest::newRow("a description 2^62 bytes on")
        << craft::startHeader(quint64(1) << 62, quint64(description.size()), description) + description << damaged;
    QTest::newRow("a description of 2^40 bytes")
        << craft::startHeader(0, quint64(1) << 40, description) + description << damaged;
    QByteArray badDigest = small;
    badDigest[8] = char(badDigest[8] ^ 0x01);
    QTest::newRow("a start header whose digest fails") << badDigest << damaged;

    // The readings that a count depends on. A NUMBER of nine bytes: 2^56, the directory's size.
    QTest::newRow("a size in nine bytes")
        << craft::archive(QByteArray(16, 'p'), craft::copyEncoded(16, craft::longNumber(quint64(1) << 56))) << tooLarge;
    // Digests of packed streams, the first and the third there: eight bytes after the bits.
    QTest::newRow("digests, some of them there")
        << craft::archive(QByteArray(48, 'p'), QByteArray("\x17\x06\x00\x03\x09\x10\x10\x10\x0A\x00\xA0", 11)
                                                   + QByteArray(8, '\x11')
                                                   + QByteArray("\x00\x07\x0B\x01\x00\x01\x01\x00\x0C", 9)
                                                   + craft::number(5'000'000) + QByteArray("\x00\x00", 2))
        << tooLarge;
    // A folder of two coders bound into each other: all it unpacks counts, the first stream too.
    QTest::newRow("two coders, the first one's stream large")
        << craft::archive(QByteArray(16, 'p'), QByteArray("\x17\x06\x00\x01\x09\x10\x00\x07\x0B\x01\x00\x02\x01\x00\x01\x00"
                                                          "\x00\x01\x0C", 19)
                                                   + craft::number(5'000'000) + craft::number(100) + QByteArray("\x00\x00", 2))
        << tooLarge;
}

void TestSevenZipDirectory::hostileDirectories()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, outcome);
    const QString path = dir_.filePath(QStringLiteral("hostile.7z"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(file), file.size());
    out.close();

    const Search search = searchApart(path);
    qInfo("%s: %.1f ms, %.1f MB", qPrintable(search.outcome), search.ms, search.peakMb);
    QCOMPARE(search.outcome, outcome);
    // Whatever the file: a search holds little memory (the time is bounded by the watch).
    QVERIFY2(search.peakMb < 64, qPrintable(QString::number(search.peakMb)));
}

QTEST_APPLESS_MAIN(TestSevenZipDirectory)
#include "tst_sevenzipdirectory.moc"
