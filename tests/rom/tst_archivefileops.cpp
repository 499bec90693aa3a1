// Program images inside archives, through the real loader: which member is the image, the
// loader's rules applied to it (size limit, status texts, RomName, the dialog's name), the
// refusals that say why, the bounds of the search, images handed over in odd pieces or with
// holes, damaged archives with libarchive's text, and errors of the file operations beneath.

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "rom/archivefileops.h"
#include "rom/archiveimage.h"
#include "rom/posixfileops.h"
#include "rom/rememberingchooser.h"
#include "rom/romloader.h"
#include "support/archivewriter.h"
#include "support/faultyfileops.h"
#include "support/recordingsink.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <random>

using namespace veclan;
using test::ArchiveFormat;
using test::ArchiveMember;
using test::FileOp;

Q_DECLARE_METATYPE(ArchiveFormat)
Q_DECLARE_METATYPE(ArchiveMember)

// The data ranges (offset, length) of a sparse file.
using Ranges = QList<std::pair<qint64, qint64>>;

namespace {

constexpr std::uint8_t kOldByte = 0xA5;
constexpr std::int32_t kOldSize = 777;
constexpr std::uint8_t kOldBlocks = 4;

const QString kChosen = QString::fromUtf8(msg::kFileChosen);
const QString kTooLarge = QString::fromUtf8(msg::kFileTooLarge);

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 17 + i / 251) & 0xFF);
    return bytes;
}

// "games/" is a folder, "games/a.rom 300" a file of 300 bytes; each file's bytes differ.
QList<ArchiveMember> members(const QStringList &entries)
{
    QList<ArchiveMember> out;
    int seed = 0;
    for (const QString &entry : entries) {
        if (entry.endsWith(u'/')) {
            out.append({entry, {}, true});
            continue;
        }
        const QStringList parts = entry.split(u' ');
        out.append({parts[0], pattern(parts[1].toLongLong(), ++seed), false});
    }
    return out;
}

QByteArray bytesOf(const QList<ArchiveMember> &list, const QString &name)
{
    for (const ArchiveMember &m : list)
        if (m.name == name)
            return m.bytes;
    return {};
}

// Bytes that no archiver can pack smaller.
QByteArray noise(qsizetype size)
{
    std::mt19937 random(42);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random() & 0xFF);
    return bytes;
}

// Reads the file beneath in pieces of odd sizes, one after another, as a slow pipe or a
// network file system may; seeks pass through.
class PiecewiseFileOps : public FileOps {
public:
    explicit PiecewiseFileOps(FileOps &real) : real_(real) {}

    bool isExistingFile(const std::string &path) override { return real_.isExistingFile(path); }
    int open(const std::string &path) override { return real_.open(path); }
    std::int64_t size(int fd) override { return real_.size(fd); }
    std::size_t read(int fd, std::span<std::uint8_t> buffer) override
    {
        static constexpr std::array<std::size_t, 5> kPieces{1, 7, 509, 3, 1021};
        const std::size_t piece = kPieces[next_++ % kPieces.size()];
        return real_.read(fd, buffer.first(std::min(piece, buffer.size())));
    }
    std::int64_t seek(int fd, std::int64_t offset, int whence) override { return real_.seek(fd, offset, whence); }
    void close(int fd) override { real_.close(fd); }

private:
    FileOps &real_;
    std::size_t next_ = 0;
};

const QList<std::pair<const char *, ArchiveFormat>> kFormats{
    {"zip", ArchiveFormat::Zip}, {"7z", ArchiveFormat::SevenZip}, {"tar.gz", ArchiveFormat::TarGz}};

// The loader on archive-aware file operations over the real ones (or over faulty ones), with an
// earlier image in RomBuf.
struct Rig {
    explicit Rig(FileOps &beneath) : archives(beneath), ops(archives)
    {
        state.RomBuf.fill(kOldByte);
        state.RomSize = kOldSize;
        state.BlockCount = kOldBlocks;
        state.RomName = "earlier.rom";
        state.ReadyMask = kReadyImage;
    }

    // One load of path; the message of the error that ended it, empty when none did.
    QString load(const QString &path)
    {
        try {
            loader.load(path);
        } catch (const Error &e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }
    QByteArray buf(qsizetype size) const
    {
        return QByteArray(reinterpret_cast<const char *>(state.RomBuf.data()), size);
    }
    QString status() const
    {
        return sink.statusTexts.empty() ? QString() : QString::fromStdString(sink.statusTexts.back());
    }

    ControllerState state;
    test::RecordingSink sink;
    Engine engine{state, sink};
    RememberingChooser chooser;
    ArchiveFileOps archives;
    test::FaultyFileOps ops;   // counts what the loader opens and closes
    RomLoader loader{engine, chooser, &ops};
};

} // namespace

class TestArchiveFileOps : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void archiveNames_data();
    void archiveNames();
    void imageInArchive_data();
    void imageInArchive();
    void damagedArchive_data();
    void damagedArchive();
    void largeMemberReadOnlyToTheLimit_data();
    void largeMemberReadOnlyToTheLimit();
    void searchBounds_data();
    void searchBounds();
    void membersWithoutSizesCountAsTheyUnpack();
    void imageInOddPieces_data();
    void imageInOddPieces();
    void sparseImage_data();
    void sparseImage();
    void errorsOfTheFileBeneath();
    void plainFilesPassThrough();

private:
    QString archivePath(const QString &name, ArchiveFormat format) const
    {
        return dir_.filePath(name + test::archiveSuffix(format));
    }

    QTemporaryDir dir_;
    PosixFileOps posix_;
};

void TestArchiveFileOps::archiveNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("archive");
    QTest::newRow("zip") << "/tmp/game.zip" << true;
    QTest::newRow("7z, upper case") << "/tmp/GAME.7Z" << true;
    QTest::newRow("tar.gz") << "/tmp/game.tar.gz" << true;
    QTest::newRow("tgz") << "/tmp/game.tgz" << true;
    QTest::newRow("rom") << "/tmp/game.rom" << false;
    QTest::newRow("plain gzip") << "/tmp/game.rom.gz" << false;
    QTest::newRow("zip in the folder's name") << "/tmp/a.zip/game.rom" << false;
    QTest::newRow("a file named only .zip") << "/tmp/.zip" << false;
    QTest::newRow("a file named only .tar.gz, relative") << "games/.tar.gz" << false;
    QTest::newRow("a hidden archive") << "/tmp/.game.7z" << true;
}

void TestArchiveFileOps::archiveNames()
{
    QFETCH(QString, path);
    QFETCH(bool, archive);
    QCOMPARE(ArchiveFileOps::isArchiveName(path.toStdString()), archive);
}

void TestArchiveFileOps::imageInArchive_data()
{
    QTest::addColumn<ArchiveFormat>("format");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("image");     // the member loaded, if any
    QTest::addColumn<QString>("outcome");   // the status text, or the error's message

    const QString none = QString::fromUtf8(msg::kArchiveEmpty);
    for (const auto &[suffix, format] : kFormats) {
        auto row = [&, suffix = suffix, format = format](const char *name, const QStringList &entries,
                                                          const QString &image, const QString &outcome) {
            QTest::addRow("%s, %s", suffix, name) << format << entries << image << outcome;
        };
        row("one member", {"game.rom 300"}, "game.rom", kChosen);
        row("one member of any name", {"GAME.BIN 1000"}, "GAME.BIN", kChosen);
        row("one empty member", {"empty.rom 0"}, "empty.rom", kChosen);
        row("several with one .rom", {"readme.txt 40", "Game.ROM 512", "cover.png 2000"}, "Game.ROM", kChosen);
        row("several without a .rom", {"readme.txt 40", "game.bin 300"}, "",
            "The archive holds 2 files and none of them ends in .rom");
        row("several .rom", {"a.rom 10", "readme.txt 5", "b.rom 20"}, "",
            "The archive holds 2 files ending in .rom, not one");
        row("empty", {}, "", none);
        row("folders only", {"games/", "games/vector/"}, "", none);
        row("nested folders",
            {"games/", "games/vector/", "games/vector/demo/", "games/vector/demo/game.rom 700",
             "games/readme.txt 30"},
            "games/vector/demo/game.rom", kChosen);
        row("macOS resource fork beside the image", {"game.rom 300", "__MACOSX/", "__MACOSX/._game.rom 82"},
            "game.rom", kChosen);
        row("largest member, 48895 bytes", {"big.rom 48895"}, "big.rom", kChosen);
        row("member of 48896 bytes", {"big.rom 48896"}, "big.rom", kTooLarge);
        row("member of 1 MB among others", {"notes.txt 10", "big.rom 1000000"}, "big.rom", kTooLarge);
    }
}

void TestArchiveFileOps::imageInArchive()
{
    QFETCH(ArchiveFormat, format);
    QFETCH(QStringList, entries);
    QFETCH(QString, image);
    QFETCH(QString, outcome);

    const QList<ArchiveMember> list = members(entries);
    const QString path = archivePath(QStringLiteral("case"), format);
    QFile::remove(path);
    QVERIFY(test::writeArchive(path, format, list));

    Rig rig(posix_);
    const QString error = rig.load(path);
    QCOMPARE(rig.ops.openFiles(), 0);
    const QByteArray bytes = bytesOf(list, image);

    if (outcome == kChosen) {
        QCOMPARE(error, QString());
        QCOMPARE(rig.status(), kChosen);
        QCOMPARE(rig.state.RomSize, std::int32_t(bytes.size()));
        QCOMPARE(rig.buf(bytes.size()), bytes);
        // What lies past the image is the earlier one's.
        QCOMPARE(rig.state.RomBuf[static_cast<std::size_t>(bytes.size())], kOldByte);
        QCOMPARE(rig.state.BlockCount, RomLoader::blockCount(std::int32_t(bytes.size())));
        QCOMPARE(QString::fromStdString(rig.state.RomName), path);
        QVERIFY(rig.state.ReadyMask & kReadyImage);
        QCOMPARE(rig.chooser.fileName(), QString());
    } else if (outcome == kTooLarge) {
        QCOMPARE(error, QString());
        QCOMPARE(rig.status(), kTooLarge);
        QCOMPARE(rig.state.RomSize, std::int32_t(bytes.size()));
        QCOMPARE(rig.buf(kOldSize), QByteArray(kOldSize, char(kOldByte)));
        QCOMPARE(rig.state.BlockCount, kOldBlocks);
        QCOMPARE(rig.state.RomName, std::string());
        QVERIFY(!(rig.state.ReadyMask & kReadyImage));
        QCOMPARE(rig.chooser.fileName(), QString());
    } else {
        // Refused as a failed open is: the box says why, RomName holds the path, nothing else
        // changed, and the dialog keeps the name for another try.
        QCOMPARE(error, outcome);
        QVERIFY(rig.sink.statusTexts.empty());
        QCOMPARE(QString::fromStdString(rig.state.RomName), path);
        QCOMPARE(rig.state.RomSize, kOldSize);
        QCOMPARE(rig.buf(kOldSize), QByteArray(kOldSize, char(kOldByte)));
        QVERIFY(rig.state.ReadyMask & kReadyImage);
        QCOMPARE(rig.chooser.fileName(), path);
    }
}

void TestArchiveFileOps::damagedArchive_data()
{
    QTest::addColumn<ArchiveFormat>("format");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("libraryText");   // when libarchive's wording is known for certain

    const QString unrecognised = QStringLiteral("Unrecognized archive format");
    for (const auto &[suffix, format] : kFormats) {
        QTest::addRow("%s, cut in half", suffix) << format << "cut in half" << QString();
        QTest::addRow("%s, bytes changed inside", suffix) << format << "bytes changed inside" << QString();
        QTest::addRow("%s, not an archive at all", suffix) << format << "not an archive at all" << unrecognised;
        QTest::addRow("%s, empty file", suffix) << format << "empty file" << unrecognised;
    }
}

void TestArchiveFileOps::damagedArchive()
{
    QFETCH(ArchiveFormat, format);
    QFETCH(QString, damage);
    QFETCH(QString, libraryText);

    const QString path = archivePath(QStringLiteral("damaged"), format);
    QFile::remove(path);
    // Random-looking bytes that do not compress, so that the damage falls inside the image's data.
    QVERIFY(test::writeArchive(path, format, {{QStringLiteral("game.rom"), pattern(20000, 3).toBase64().left(20000), false}}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    if (damage == QLatin1String("cut in half")) {
        bytes.truncate(bytes.size() / 2);
    } else if (damage == QLatin1String("bytes changed inside")) {
        for (qsizetype i = bytes.size() / 3; i < bytes.size() / 3 + 64; ++i)
            bytes[i] = char(bytes[i] ^ 0x5A);
    } else if (damage == QLatin1String("not an archive at all")) {
        bytes = QByteArray("This is not an archive, only a few words of text.\n").repeated(20);
    } else {
        bytes.clear();
    }
    QVERIFY(file.resize(0));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();

    Rig rig(posix_);
    const QString error = rig.load(path);
    // libarchive's own account of the damage, shown like any error of an open.
    QVERIFY2(!error.isEmpty(), "a damaged archive is an error");
    if (!libraryText.isEmpty())
        QCOMPARE(error, libraryText);
    QVERIFY(rig.sink.statusTexts.empty());
    QCOMPARE(rig.ops.openFiles(), 0);
    QCOMPARE(QString::fromStdString(rig.state.RomName), path);
    QCOMPARE(rig.buf(kOldSize), QByteArray(kOldSize, char(kOldByte)));
    QVERIFY(rig.state.ReadyMask & kReadyImage);
}

void TestArchiveFileOps::largeMemberReadOnlyToTheLimit_data()
{
    QTest::addColumn<ArchiveFormat>("format");
    for (const auto &[suffix, format] : kFormats)
        QTest::addRow("%s", suffix) << format;
}

void TestArchiveFileOps::largeMemberReadOnlyToTheLimit()
{
    QFETCH(ArchiveFormat, format);
    // 16 MB of zeros pack into a small archive; only the first 48896 bytes are ever unpacked.
    const qsizetype huge = 16 * 1024 * 1024;
    const QString path = archivePath(QStringLiteral("huge"), format);
    QFile::remove(path);
    QVERIFY(test::writeArchive(path, format, {{QStringLiteral("huge.rom"), QByteArray(huge, '\0'), false}}));

    const int fd = posix_.open(QFile::encodeName(path).toStdString());
    const ArchiveImage image = ArchiveImage::find(posix_, fd);
    posix_.close(fd);
    QCOMPARE(image.bytes().size(), std::size_t(kRomSizeRefused));
    QCOMPARE(image.size(), std::int64_t(huge));

    Rig rig(posix_);
    QCOMPARE(rig.load(path), QString());
    QCOMPARE(rig.status(), kTooLarge);
    QCOMPARE(rig.state.RomSize, std::int32_t(huge));
    QCOMPARE(rig.ops.bytesRead(), std::size_t(0));
}

void TestArchiveFileOps::searchBounds_data()
{
    QTest::addColumn<ArchiveFormat>("format");
    QTest::addColumn<QList<ArchiveMember>>("list");
    QTest::addColumn<QByteArray>("options");   // the writer's, to write the large members fast
    QTest::addColumn<QString>("outcome");      // the status text, or the error's message

    const QString tooMany = QString::fromStdString(msg::kArchiveTooManyEntries).replace(
        QStringLiteral("%1"), QString::number(kArchiveEntriesMax));
    const QString tooLarge = QString::fromStdString(msg::kArchiveTooLarge).replace(
        QStringLiteral("%1"), QString::number(kArchiveUnpackedMax / 1'000'000));
    const QString tooLong = QString::fromStdString(msg::kArchiveTooLong).replace(
        QStringLiteral("%1"), QString::number(kArchiveReadMax / 1'000'000));
    const QString directoryTooLarge = QString::fromStdString(msg::kArchiveDirectoryTooLarge).replace(
        QStringLiteral("%1"), QString::number(kArchiveDirectoryMax / 1'000'000));

    const ArchiveMember image{QStringLiteral("game.rom"), pattern(300, 1)};
    auto notes = [](int count) {
        QList<ArchiveMember> out;
        for (int i = 0; i < count; ++i)
            out.append(ArchiveMember(QStringLiteral("notes/%1.txt").arg(i)));
        return out;
    };
    // Zeros to fill the bound, less the image; a .tar.gz holds them as a hole, which it stores
    // in no byte at all.
    auto filler = [](ArchiveFormat format, const QString &name, qint64 size) {
        ArchiveMember member{name};
        member.zeros = size;
        if (format == ArchiveFormat::TarGz)
            member.data = {{0, 1}};
        return member;
    };
    const qint64 room = kArchiveUnpackedMax - image.bytes.size();
    // Long names, few entries: a large directory, which a .zip has to read whole, and a .7z to
    // unpack whole.
    QList<ArchiveMember> longNames{image};
    for (int i = 0; i < kArchiveReadMax / 4000 + 1; ++i)
        longNames.append(ArchiveMember(QStringLiteral("%1-").arg(i) + QString(4000, u'n')));

    for (const auto &[suffix, format] : kFormats) {
        auto row = [&, suffix = suffix, format = format](const char *name, const QList<ArchiveMember> &list,
                                                          const QString &outcome) {
            const QByteArray options = format == ArchiveFormat::SevenZip ? "7zip:compression=deflate" : "";
            QTest::addRow("%s, %s", suffix, name) << format << list << options << outcome;
        };
        row("entries at the bound", QList<ArchiveMember>{image} + notes(kArchiveEntriesMax - 1), kChosen);
        row("entries past the bound, the image first", QList<ArchiveMember>{image} + notes(kArchiveEntriesMax),
            tooMany);
        row("unpacked bytes at the bound", {filler(format, "filler.bin", room), image}, kChosen);
        row("one member past the unpacked bound, before the image",
            {filler(format, "filler.bin", room + 1), image}, tooLarge);
        row("members adding up past the unpacked bound, after the image",
            {image, filler(format, "a.bin", room / 3), filler(format, "b.bin", room / 3),
             filler(format, "c.bin", room - 2 * (room / 3) + 1)},
            tooLarge);
        // Packing 8 GiB of zeros would take a minute; a .tar.gz holds them as a hole.
        if (format == ArchiveFormat::TarGz) {
            // Names too long for a tar header take a pax header of two blocks more, and data
            // one byte into a block pads it with 511: the tar stream's blocks around members
            // that fill the bound, up to its end, still count as room, not as unpacked bytes.
            const QString longName = QString(120, u'n');
            ArchiveMember a{QStringLiteral("a-") + longName}, b{QStringLiteral("b-") + longName};
            a.zeros = 16'000'001;
            b.zeros = kArchiveUnpackedMax - image.bytes.size() - a.zeros - 210;
            const ArchiveMember last{QStringLiteral("game-") + longName + QStringLiteral(".rom"), image.bytes};
            row("long names, data filling the unpacked bound, the image last", {a, b, last}, kChosen);
        }
        if (format == ArchiveFormat::TarGz)
            row("one member of 8 GiB after the image", {image, filler(format, "zeros.bin", 8LL << 30)}, tooLarge);
        // What does not pack has to be read; a .zip jumps over the members it passes.
        row("a member that does not pack, past the read bound",
            {image, {QStringLiteral("noise.bin"), noise(kArchiveReadMax + 100'000)}},
            format == ArchiveFormat::Zip ? kChosen : tooLong);
        if (format == ArchiveFormat::Zip)
            row("a directory past the read bound", longNames, tooLong);
        // A .7z packs its directory, and says how large it unpacks before it does.
        if (format == ArchiveFormat::SevenZip)
            row("a directory past its bound", longNames, directoryTooLarge);
    }
}

void TestArchiveFileOps::searchBounds()
{
    QFETCH(ArchiveFormat, format);
    QFETCH(QList<ArchiveMember>, list);
    QFETCH(QByteArray, options);
    QFETCH(QString, outcome);

    const QString path = archivePath(QStringLiteral("bounds"), format);
    QFile::remove(path);
    QVERIFY(test::writeArchive(path, format, list, options.isEmpty() ? nullptr : options.constData()));

    Rig rig(posix_);
    const QString error = rig.load(path);
    QCOMPARE(rig.ops.openFiles(), 0);
    if (outcome == kChosen) {
        QCOMPARE(error, QString());
        QCOMPARE(rig.status(), kChosen);
        QCOMPARE(rig.buf(300), pattern(300, 1));
        return;
    }
    // Refused as any archive without one image is: the box says why, nothing else changed.
    QCOMPARE(error, outcome);
    QVERIFY(rig.sink.statusTexts.empty());
    QCOMPARE(QString::fromStdString(rig.state.RomName), path);
    QCOMPARE(rig.buf(kOldSize), QByteArray(kOldSize, char(kOldByte)));
    QVERIFY(rig.state.ReadyMask & kReadyImage);
}

void TestArchiveFileOps::membersWithoutSizesCountAsTheyUnpack()
{
    // Read through file operations that cannot seek, a .zip is read from its start, where a
    // member's size may follow its data: such a member counts as far as it unpacks.
    const QString path = archivePath(QStringLiteral("unsized"), ArchiveFormat::Zip);
    QFile::remove(path);
    ArchiveMember zeros{QStringLiteral("zeros.bin")};
    zeros.zeros = kArchiveUnpackedMax;
    QVERIFY(test::writeArchive(path, ArchiveFormat::Zip, {{QStringLiteral("game.rom"), pattern(300, 1)}, zeros}));

    test::FaultyFileOps streaming(posix_);
    Rig rig(streaming);
    QCOMPARE(rig.load(path), QString::fromStdString(msg::kArchiveTooLarge)
                                 .replace(QStringLiteral("%1"), QString::number(kArchiveUnpackedMax / 1'000'000)));
    QCOMPARE(streaming.openFiles(), 0);
}

void TestArchiveFileOps::imageInOddPieces_data()
{
    QTest::addColumn<ArchiveFormat>("format");
    QTest::addColumn<qsizetype>("size");
    for (const auto &[suffix, format] : kFormats)
        for (const qsizetype size : {48895, 48896, 48897})
            QTest::addRow("%s, %lld bytes", suffix, static_cast<long long>(size)) << format << size;
}

void TestArchiveFileOps::imageInOddPieces()
{
    QFETCH(ArchiveFormat, format);
    QFETCH(qsizetype, size);
    // However the archive comes in, the image is as large as it is: the largest image loads
    // whole, and one byte more is refused, not cut to the largest.
    const QString path = archivePath(QStringLiteral("pieces"), format);
    QFile::remove(path);
    const QByteArray bytes = pattern(size, 7);
    QVERIFY(test::writeArchive(path, format,
                               {{QStringLiteral("notes.txt"), pattern(100, 2)}, {QStringLiteral("game.rom"), bytes}}));

    PiecewiseFileOps pieces(posix_);
    Rig rig(pieces);
    QCOMPARE(rig.load(path), QString());
    QCOMPARE(rig.state.RomSize, std::int32_t(size));
    if (size < kRomSizeRefused) {
        QCOMPARE(rig.status(), kChosen);
        QCOMPARE(rig.buf(size), bytes);
        QCOMPARE(rig.state.BlockCount, std::uint8_t(191));
    } else {
        QCOMPARE(rig.status(), kTooLarge);
        QCOMPARE(rig.state.BlockCount, kOldBlocks);
        QVERIFY(!(rig.state.ReadyMask & kReadyImage));
    }
}

void TestArchiveFileOps::sparseImage_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<Ranges>("data");
    QTest::newRow("48896 bytes, the last one a hole") << qint64(48896) << Ranges{{0, 48895}};
    QTest::newRow("48896 bytes, all of them a hole") << qint64(48896) << Ranges{{0, 0}};
    QTest::newRow("48895 bytes, the last 1000 a hole") << qint64(48895) << Ranges{{0, 47895}};
    QTest::newRow("48895 bytes, holes between data")
        << qint64(48895) << Ranges{{0, 100}, {8192, 4096}, {40000, 8895}};
}

void TestArchiveFileOps::sparseImage()
{
    QFETCH(qint64, size);
    QFETCH(Ranges, data);
    // The data of a sparse file may end before the file does: the image is still as large as
    // its header says, the holes zeros, the last one too.
    QByteArray bytes(size, '\0');
    const QByteArray fill = pattern(size, 4);
    for (const auto &[offset, length] : data)
        bytes.replace(offset, length, fill.mid(offset, length));
    const QString path = archivePath(QStringLiteral("sparse"), ArchiveFormat::TarGz);
    QFile::remove(path);
    ArchiveMember member{QStringLiteral("game.rom"), bytes};
    member.data = data;
    QVERIFY(test::writeArchive(path, ArchiveFormat::TarGz, {member}));

    Rig rig(posix_);
    QCOMPARE(rig.load(path), QString());
    QCOMPARE(rig.state.RomSize, std::int32_t(size));
    if (size < kRomSizeRefused) {
        QCOMPARE(rig.status(), kChosen);
        QCOMPARE(rig.buf(size), bytes);
        QCOMPARE(rig.state.RomBuf[static_cast<std::size_t>(size)], kOldByte);
    } else {
        QCOMPARE(rig.status(), kTooLarge);
    }
}

void TestArchiveFileOps::errorsOfTheFileBeneath()
{
    // The archive file is read through the file operations, so their errors are the ones the
    // operator sees, with the archive closed behind them.
    const QString path = archivePath(QStringLiteral("beneath"), ArchiveFormat::TarGz);
    QFile::remove(path);
    QVERIFY(test::writeArchive(path, ArchiveFormat::TarGz,
                               {{QStringLiteral("game.rom"), pattern(30000, 5).toBase64(), false}}));

    test::FaultyFileOps failingRead(posix_);
    failingRead.fail(FileOp::Read, EIO, 1000);
    Rig reading(failingRead);
    QCOMPARE(reading.load(path), QStringLiteral("I/O error 5"));
    QCOMPARE(failingRead.openFiles(), 0);
    QCOMPARE(QString::fromStdString(reading.state.RomName), path);

    test::FaultyFileOps failingOpen(posix_);
    failingOpen.fail(FileOp::Open, EACCES);
    Rig opening(failingOpen);
    QCOMPARE(opening.load(path), QString::fromUtf8(msg::kFileAccessDenied));

    Rig missing(posix_);
    missing.load(dir_.filePath(QStringLiteral("missing.zip")));
    QCOMPARE(missing.status(), QString::fromUtf8(msg::kFileNotOpened));
}

void TestArchiveFileOps::plainFilesPassThrough()
{
    const QString path = dir_.filePath(QStringLiteral("plain.rom"));
    const QByteArray bytes = pattern(1000, 9);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();

    Rig rig(posix_);
    QCOMPARE(rig.load(path), QString());
    QCOMPARE(rig.status(), kChosen);
    QCOMPARE(rig.buf(bytes.size()), bytes);
    QCOMPARE(rig.ops.bytesRead(), std::size_t(bytes.size()));
}

QTEST_APPLESS_MAIN(TestArchiveFileOps)
#include "tst_archivefileops.moc"
