/*
 * Runs RomLoader from a chosen path to the finished ControllerState and checks both what a load
 * changes and what it must leave alone. Rig wires a scripted dialog, the remembered name,
 * fault-injecting file operations, the engine and a recording sink around one state. Most tests
 * first plant an earlier image and a transfer under way, so that a field the loader did not touch
 * can be told from one it wrote. Together the failure tests pin the order of a load: name, size,
 * bytes, ready bit with link initialisation, block count, status text, close, and last the
 * forgetting of the remembered name.
 */
#include "engine/engine.h"
#include "engine/messages.h"
#include "rom/romloader.h"
#include "support/faultyfileops.h"
#include "support/recordingsink.h"
#include "support/scriptedchooser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <tuple>

using namespace veclan;
using test::FileOp;

namespace {

constexpr std::uint8_t kOldByte = 0xA5;     // what an earlier image left in RomBuf
// The old values differ from the results the tests expect of a new load, so a field left alone is
// recognisable. They also fit each other: 777 bytes fill 3 blocks of 256 and start a fourth.
constexpr std::int32_t kOldSize = 777;
constexpr std::uint8_t kOldBlocks = 4;
constexpr std::int32_t kOldSendPos = 96;

const QString kChosen = QString::fromUtf8(msg::kFileChosen);
const QString kTooLarge = QString::fromUtf8(msg::kFileTooLarge);
const QString kNotOpened = QString::fromUtf8(msg::kFileNotOpened);

// Also notes how many sends had gone out when each status text was set.
class OrderedSink : public test::RecordingSink {
public:
    void setStatusText(std::string_view text) override
    {
        // Counted before the text is passed on, so each entry tells how far the sends had come
        // when that text was set.
        sendsBeforeStatus.push_back(static_cast<int>(sends.size()));
        RecordingSink::setStatusText(text);
    }
    std::vector<int> sendsBeforeStatus;
};

// The order of the members matters: engine works on state and sink, and loader on engine,
// remembered and ops, so those must be constructed earlier and destroyed later. As the members are
// tied to each other, a Rig must not be copied; the tests create it in place on the heap.
struct Rig {
    ControllerState state;
    OrderedSink sink;
    Engine engine{state, sink};
    test::ScriptedChooser chooser;
    RememberingChooser remembered;
    test::FaultyFileOps ops;
    RomLoader loader{engine, remembered, &ops};
    bool taken = false;

    // One click of "Open File"; the message of the error that ended it, empty when none did.
    // taken: what the loader answered, false after an error.
    QString load()
    {
        // Reset first, because a throwing load skips the assignment below and would leave the
        // previous answer standing.
        taken = false;
        try {
            // The dialog is shown the remembered name as it stands before this load; shownNames in
            // the chooser therefore tells what the load before it kept or forgot.
            taken = loader.load(chooser.ask(remembered.fileName()));
        } catch (const Error &e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }
    QString load(const QString &path)
    {
        chooser.choosePath(path);
        return load();
    }

    // The state an earlier load and a transfer under way leave behind.
    void presetEarlierImage(std::uint8_t readyMask)
    {
        state.RomBuf.fill(kOldByte);
        state.RomSize = kOldSize;
        state.BlockCount = kOldBlocks;
        state.SendPos = kOldSendPos;
        state.RomName = "earlier.rom";
        // The caller picks the bits. Whether all three port bits are among them decides if a
        // successful load also initialises the link.
        state.ReadyMask = readyMask;
        state.LinkState = LinkState::DataOut;
        // These four values and LinkState are repeated in kPresetCounters; change both together.
        state.CurBlock = 1;
        state.BlockTag = 9;
        state.AckCount = 5;
        state.SubBlock = 3;
    }

    QStringList statusTexts() const
    {
        QStringList out;
        for (const std::string &t : sink.statusTexts)
            out.append(QString::fromStdString(t));
        return out;
    }
    QString romName() const { return QString::fromStdString(state.RomName); }
    QByteArray buf(qsizetype from, qsizetype to) const
    {
        // The range is half open: buf(0, size) and buf(size, kRomBufSize) split RomBuf without
        // overlap.
        return QByteArray(reinterpret_cast<const char *>(state.RomBuf.data()) + from, to - from);
    }
    auto counters() const
    {
        // The casts give the tuple the same type as kPresetCounters, which QCOMPARE requires.
        return std::make_tuple(int(state.LinkState), int(state.CurBlock), int(state.BlockTag),
                               int(state.AckCount), int(state.SubBlock));
    }
};

const auto kPresetCounters = std::make_tuple(int(LinkState::DataOut), 1, 9, 5, 3);

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 17 + i / 251) & 0xFF);
    return bytes;
}

QByteArray fill(qsizetype size, std::uint8_t byte)
{
    return QByteArray(size, char(byte));
}

// The sends of one link initialisation.
std::vector<test::Send> initSequence()
{
    // The expected sends come from a separate engine with its own state and sink. The tests thus
    // check that a load runs the initialisation, and how often, without repeating its bytes here.
    ControllerState state;
    test::RecordingSink sink;
    Engine(state, sink).InitLVS();
    return sink.sends;
}

} // namespace

class TestRomLoader : public QObject {
    Q_OBJECT
private slots:
    void init();

    void acceptedSizes_data();
    void acceptedSizes();
    void refusedSizes_data();
    void refusedSizes();
    void notOpened_data();
    void notOpened();
    void symlinkToFileIsLoaded();
    void defaultOperationsAndUtf8Name();

    void fileErrors_data();
    void fileErrors();
    void failedClose_data();
    void failedClose();
    void shrinkingFile_data();
    void shrinkingFile();
    void growingFileStopsAtMeasuredSize();

    void shorterImageAfterLonger();
    void cancelAfterGoodLoad();
    void initialisationBeforeStatus_data();
    void initialisationBeforeStatus();
    void sameFileTwiceInitialisesTwice();
    void initialisationFailure_data();
    void initialisationFailure();
    void dialogNameRules();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    QString path(const QString &name) const { return dir_->filePath(name); }

    std::unique_ptr<QTemporaryDir> dir_;
};

void TestRomLoader::init()
{
    // Each data row starts with an empty directory, so rows can reuse names such as image.rom.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

QString TestRomLoader::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(path(name));
    // A test that went on without its input file would report misleading failures, so the whole
    // run stops here.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(f.fileName()));
    return f.fileName();
}

void TestRomLoader::acceptedSizes_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("blocks");
    // An empty file is a valid image: it sets the ready bit and counts 0 blocks.
    QTest::newRow("empty file") << 0 << 0;
    QTest::newRow("one byte") << 1 << 1;
    QTest::newRow("one whole block") << 256 << 1;
    // Sizes round up to blocks of 256 bytes, so the one byte past the first block takes a second.
    QTest::newRow("a block and one byte") << 257 << 2;
    QTest::newRow("190 whole blocks") << 48640 << 190;
    // One byte short of 191 whole blocks (191 * 256 = 48,896); the last block is counted although
    // it is not full.
    QTest::newRow("largest accepted, 48,895") << 48895 << 191;
}

void TestRomLoader::acceptedSizes()
{
    QFETCH(int, size);
    QFETCH(int, blocks);
    auto r = std::make_unique<Rig>();
    r->presetEarlierImage(kReadyP5 | kReadyP7);   // P6 missing: no initialisation
    const QByteArray image = pattern(size, 1);
    const QString file = writeFile("image.rom", image);

    QCOMPARE(r->load(file), QString());
    QCOMPARE(r->romName(), file);
    QCOMPARE(r->state.RomSize, size);
    QCOMPARE(int(r->state.BlockCount), blocks);
    QCOMPARE(r->state.SendPos, 0);
    // The port bits survive and the image bit is added, which the preset left out on purpose.
    QCOMPARE(int(r->state.ReadyMask), kReadyP5 | kReadyP7 | kReadyImage);
    QCOMPARE(r->buf(0, size), image);
    // Bytes behind the image are not cleared; RomSize alone tells where the image ends.
    QCOMPARE(r->buf(size, kRomBufSize), fill(kRomBufSize - size, kOldByte));
    QCOMPARE(r->counters(), kPresetCounters);
    QCOMPARE(r->statusTexts(), QStringList{kChosen});
    QVERIFY(r->taken);
    QVERIFY(r->sink.sends.empty());
    // -1 stands for no open file in the state, while openFiles() checks that the descriptor itself
    // was closed.
    QCOMPARE(r->state.RomFile, -1);
    QCOMPARE(r->ops.openFiles(), 0);
    // A good load empties the remembered name, so the next dialog starts blank.
    QCOMPARE(r->remembered.fileName(), QString());
}

void TestRomLoader::refusedSizes_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("sparse");
    // The smallest refused size, one byte above the largest accepted one.
    QTest::newRow("48,896 bytes, 191 whole blocks") << qint64(48896) << false;
    QTest::newRow("49,152 bytes, 48 KB") << qint64(49152) << false;
    // 2^31 is one more than a signed 32-bit RomSize can hold.
    QTest::newRow("2 GiB sparse, beyond RomSize") << (qint64(1) << 31) << true;
    // The low 32 bits are just 100, so a size cut down before the comparison would pass as a tiny
    // image.
    QTest::newRow("4 GiB + 100 sparse, 100 if cut to 32 bits") << (qint64(1) << 32) + 100 << true;
    // The low 32 bits are 2^31, which is negative as a signed number and would also slip under an
    // upper limit.
    QTest::newRow("6 GiB sparse") << (qint64(6) << 30) << true;
}

void TestRomLoader::refusedSizes()
{
    QFETCH(qint64, size);
    QFETCH(bool, sparse);
    QString file = path("big.rom");
    if (sparse) {
        QFile f(file);
        // resize() sets the length without writing data, so the file takes up hardly any disk
        // space. A file system that cannot do it skips the row instead of failing it.
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
            QSKIP("this file system has no room for a sparse file of that size");
    } else {
        writeFile("big.rom", pattern(size, 2));
    }
    auto r = std::make_unique<Rig>();
    // The image bit is set beforehand, so the check of ReadyMask shows that a refusal takes it
    // away.
    r->presetEarlierImage(kReadyAll);

    QCOMPARE(r->load(file), QString());
    QCOMPARE(r->statusTexts(), QStringList{kTooLarge});
    QVERIFY(!r->taken);
    QCOMPARE(int(r->state.ReadyMask), kReadyP5 | kReadyP6 | kReadyP7);
    QCOMPARE(r->romName(), QString());
    // RomSize is written even for a refused file, capped at the largest 32-bit value: 48,896 stays
    // as it is, 6 GiB becomes 2,147,483,647.
    QCOMPARE(qint64(r->state.RomSize), std::min<qint64>(size, std::numeric_limits<std::int32_t>::max()));
    // The refusal comes before the first read, so the earlier image is still intact in RomBuf.
    QCOMPARE(r->ops.calls(FileOp::Read), 0);
    QCOMPARE(r->buf(0, kRomBufSize), fill(kRomBufSize, kOldByte));
    QCOMPARE(int(r->state.BlockCount), int(kOldBlocks));
    QCOMPARE(r->state.SendPos, kOldSendPos);
    QCOMPARE(r->counters(), kPresetCounters);
    QVERIFY(r->sink.sends.empty());
    QCOMPARE(r->state.RomFile, -1);
    QCOMPARE(r->ops.openFiles(), 0);
    // A refusal for size forgets the name just as a good load does.
    QCOMPARE(r->remembered.fileName(), QString());
}

void TestRomLoader::notOpened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("cancelled") << "cancel";
    QTest::newRow("missing file") << "missing";
    QTest::newRow("missing folder on the path") << "missing folder";
    QTest::newRow("empty path") << "empty";
    QTest::newRow("directory") << "directory";
    QTest::newRow("symlink to a directory") << "link to directory";
    QTest::newRow("dangling symlink") << "dangling link";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("/dev/zero") << "device";
}

void TestRomLoader::notOpened()
{
    QFETCH(QString, kind);
    // "cancel" and "empty" both leave this empty. They part further down, where one gives no
    // answer at all and the other answers with an empty path.
    QString chosen;
    if (kind == "missing") {
        chosen = path("nothing.rom");
    } else if (kind == "missing folder") {
        chosen = path("no/such/folder.rom");
    } else if (kind == "directory") {
        chosen = path("folder.rom");
        // The directory has the suffix of an image file, so the name gives no hint of the refusal.
        QVERIFY(QDir().mkdir(chosen));
    } else if (kind == "link to directory") {
        QVERIFY(QDir().mkdir(path("folder")));
        chosen = path("folder.rom");
        QVERIFY(QFile::link(path("folder"), chosen));
    } else if (kind == "dangling link") {
        chosen = path("dangling.rom");
        QVERIFY(QFile::link(path("gone"), chosen));
    } else if (kind == "fifo") {
        // Opening it would wait for a writer that never comes.
        chosen = path("pipe.rom");
        QCOMPARE(::mkfifo(QFile::encodeName(chosen).constData(), 0600), 0);
    } else if (kind == "device") {
        chosen = "/dev/zero";
    }
    auto r = std::make_unique<Rig>();
    r->presetEarlierImage(kReadyAll);
    if (kind == "cancel")
        r->chooser.cancel();
    else
        r->chooser.choosePath(chosen);

    // Choices that name no regular file are reported by status text and not by an Error.
    QCOMPARE(r->load(), QString());
    QCOMPARE(r->statusTexts(), QStringList{kNotOpened});
    QVERIFY(!r->taken);
    QCOMPARE(int(r->state.ReadyMask), kReadyP5 | kReadyP6 | kReadyP7);
    QCOMPARE(r->romName(), QString());
    // Unlike a refusal for size, this path measures nothing, so RomSize keeps the old value while
    // the name and the image bit are gone.
    QCOMPARE(r->state.RomSize, kOldSize);
    QCOMPARE(r->buf(0, kRomBufSize), fill(kRomBufSize, kOldByte));
    QCOMPARE(int(r->state.BlockCount), int(kOldBlocks));
    QCOMPARE(r->state.SendPos, kOldSendPos);
    QCOMPARE(r->counters(), kPresetCounters);
    QVERIFY(r->sink.sends.empty());
    // The path is rejected before it is opened; for the FIFO this is what keeps the load from
    // waiting.
    QCOMPARE(r->ops.calls(FileOp::Open), 0);
    // The name stays remembered although it could not be loaded. After a cancel it is still the
    // empty one from the start.
    QCOMPARE(r->remembered.fileName(), chosen);
}

void TestRomLoader::symlinkToFileIsLoaded()
{
    const QByteArray image = pattern(300, 3);
    const QString target = writeFile("target.bin", image);
    const QString link = path("link.rom");
    QVERIFY(QFile::link(target, link));
    auto r = std::make_unique<Rig>();

    QCOMPARE(r->load(link), QString());
    QCOMPARE(r->statusTexts(), QStringList{kChosen});
    // The state records the path as chosen, not the target of the link.
    QCOMPARE(r->romName(), link);
    QCOMPARE(r->buf(0, 300), image);
    QCOMPARE(int(r->state.BlockCount), 2);
}

void TestRomLoader::defaultOperationsAndUtf8Name()
{
    const QByteArray image = pattern(1000, 4);
    const QString file = writeFile(QString::fromUtf8("образ ПЗУ.rom"), image);
    ControllerState state;
    OrderedSink sink;
    Engine engine(state, sink);
    RememberingChooser chooser;
    // No file operations are passed, so this is the one test here that loads through the loader's
    // own default.
    RomLoader loader(engine, chooser);

    QVERIFY(loader.load(file));
    // The name is compared as UTF-8 bytes, where the Cyrillic letters take two bytes each; a
    // conversion to Latin-1 would lose them.
    QCOMPARE(state.RomName, file.toUtf8().toStdString());
    QCOMPARE(state.RomSize, 1000);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(state.RomBuf.data()), 1000), image);
    QCOMPARE(state.RomFile, -1);
}

void TestRomLoader::fileErrors_data()
{
    QTest::addColumn<FileOp>("op");
    QTest::addColumn<int>("errnum");
    QTest::addColumn<int>("failAfter");       // bytes read before a failing read
    QTest::addColumn<QString>("message");
    // False where the failure comes before the size is known; RomSize then keeps its old value.
    QTest::addColumn<bool>("sizeMeasured");

    QTest::newRow("open: file gone") << FileOp::Open << ENOENT << 0 << "File not found" << false;
    QTest::newRow("open: part of the path no folder")
        << FileOp::Open << ENOTDIR << 0 << "Invalid filename" << false;
    QTest::newRow("open: too many open files")
        << FileOp::Open << EMFILE << 0 << "Too many open files" << false;
    QTest::newRow("open: access denied") << FileOp::Open << EACCES << 0 << "File access denied" << false;
    QTest::newRow("size: I/O error") << FileOp::Size << EIO << 0 << "I/O error 5" << false;
    QTest::newRow("read: I/O error at the first byte") << FileOp::Read << EIO << 0 << "I/O error 5" << true;
    QTest::newRow("read: I/O error after 1,000 bytes")
        << FileOp::Read << EIO << 1000 << "I/O error 5" << true;
}

void TestRomLoader::fileErrors()
{
    QFETCH(FileOp, op);
    QFETCH(int, errnum);
    QFETCH(int, failAfter);
    QFETCH(QString, message);
    QFETCH(bool, sizeMeasured);
    const QByteArray image = pattern(3000, 5);
    const QString file = writeFile("image.rom", image);
    auto r = std::make_unique<Rig>();
    r->presetEarlierImage(kReadyP5 | kReadyP6);
    r->ops.fail(op, errnum, std::size_t(failAfter));
    // Small pieces force the loader to go on asking until it has all 3,000 bytes, so the failure
    // after 1,000 falls in the middle of a transfer.
    r->ops.limitChunk(300);

    QCOMPARE(r->load(file), message);
    // The name is stored before the file is opened, so even a failed open leaves it in the state.
    QCOMPARE(r->romName(), file);
    QCOMPARE(r->state.RomSize, sizeMeasured ? 3000 : kOldSize);
    // The bytes go straight into RomBuf, so those read before the error have already replaced the
    // old ones. An image cut short like this must not count as ready, hence the mask without the
    // image bit.
    QCOMPARE(r->buf(0, failAfter), image.left(failAfter));
    QCOMPARE(r->buf(failAfter, kRomBufSize), fill(kRomBufSize - failAfter, kOldByte));
    QCOMPARE(int(r->state.ReadyMask), kReadyP5 | kReadyP6);
    QCOMPARE(r->state.SendPos, kOldSendPos);
    QCOMPARE(int(r->state.BlockCount), int(kOldBlocks));
    QCOMPARE(r->counters(), kPresetCounters);
    // An error sets no status text; its message travels in the exception alone.
    QCOMPARE(r->statusTexts(), QStringList());
    QCOMPARE(r->state.RomFile, -1);
    QCOMPARE(r->ops.openFiles(), 0);
    // The name is kept, so the next dialog offers the same file for another try.
    QCOMPARE(r->remembered.fileName(), file);
}

void TestRomLoader::failedClose_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("after a good load") << 3000 << kChosen << true;
    QTest::newRow("after a refusal for size") << 48896 << kTooLarge << false;
}

void TestRomLoader::failedClose()
{
    QFETCH(int, size);
    QFETCH(QString, status);
    QFETCH(bool, loaded);
    const QByteArray image = pattern(size, 6);
    const QString file = writeFile("image.rom", image);
    auto r = std::make_unique<Rig>();
    r->presetEarlierImage(kReadyP5 | kReadyP6 | kReadyImage);
    // Close is the last file operation, so its failure meets a load or a refusal that has already
    // been carried out and reported.
    r->ops.fail(FileOp::Close, EIO);

    // Everything but forgetting the dialog's name has happened.
    QCOMPARE(r->load(file), QString("I/O error 5"));
    QCOMPARE(r->statusTexts(), QStringList{status});
    QCOMPARE(r->state.RomSize, size);
    QCOMPARE(r->romName(), loaded ? file : QString());
    QCOMPARE(int(r->state.ReadyMask), kReadyP5 | kReadyP6 | (loaded ? kReadyImage : 0));
    // 3,000 bytes fill 11 blocks (2,816 bytes) and leave 184 for a twelfth.
    QCOMPARE(int(r->state.BlockCount), loaded ? 12 : int(kOldBlocks));
    QCOMPARE(r->buf(0, 3000), loaded ? image : fill(3000, kOldByte));
    // The file counts as closed even though closing it reported an error, so no later load finds a
    // stale descriptor.
    QCOMPARE(r->state.RomFile, -1);
    QCOMPARE(r->ops.openFiles(), 0);
    QCOMPARE(r->remembered.fileName(), file);
}

void TestRomLoader::shrinkingFile_data()
{
    QTest::addColumn<int>("shrinkTo");
    QTest::newRow("to 1,200 of 3,000 bytes") << 1200;
    QTest::newRow("to nothing") << 0;
}

void TestRomLoader::shrinkingFile()
{
    QFETCH(int, shrinkTo);
    const QByteArray image = pattern(3000, 7);
    const QString file = writeFile("image.rom", image);
    auto r = std::make_unique<Rig>();
    r->presetEarlierImage(kReadyP5 | kReadyP6 | kReadyP7);
    r->ops.limitChunk(500);
    // The cut falls between measuring and reading, so the loader still expects 3,000 bytes.
    r->ops.afterSize([&] { QVERIFY(QFile::resize(file, shrinkTo)); });

    // When the data runs out at 1,200 bytes, or at once in the second row, the load ends with an
    // error; a short image is not accepted.
    QCOMPARE(r->load(file), QString("Read beyond end of file"));
    QCOMPARE(r->state.RomSize, 3000);
    QCOMPARE(r->buf(0, shrinkTo), image.left(shrinkTo));
    QCOMPARE(r->buf(shrinkTo, kRomBufSize), fill(kRomBufSize - shrinkTo, kOldByte));
    QCOMPARE(r->romName(), file);
    QCOMPARE(int(r->state.ReadyMask), kReadyP5 | kReadyP6 | kReadyP7);
    QCOMPARE(r->state.SendPos, kOldSendPos);
    QCOMPARE(int(r->state.BlockCount), int(kOldBlocks));
    QCOMPARE(r->statusTexts(), QStringList());
    QVERIFY(r->sink.sends.empty());
    QCOMPARE(r->state.RomFile, -1);
    QCOMPARE(r->ops.openFiles(), 0);
    QCOMPARE(r->remembered.fileName(), file);
}

void TestRomLoader::growingFileStopsAtMeasuredSize()
{
    const QByteArray image = pattern(3000, 8);
    const QString file = writeFile("image.rom", image);
    auto r = std::make_unique<Rig>();
    // With no port ready the load cannot start an initialisation, which leaves only the reading to
    // check.
    r->presetEarlierImage(0);
    // Grows past the end of RomBuf, as a log file might.
    r->ops.afterSize([&] {
        QFile f(file);
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write(pattern(60000, 9)), qint64(60000));
    });

    QCOMPARE(r->load(file), QString());
    QCOMPARE(r->statusTexts(), QStringList{kChosen});
    QCOMPARE(r->state.RomSize, 3000);
    QCOMPARE(int(r->state.BlockCount), 12);
    // The measured size bounds the read. Reading on to the end of the file would fetch 63,000
    // bytes and overrun RomBuf.
    QCOMPARE(r->ops.bytesRead(), std::size_t(3000));
    QCOMPARE(r->buf(0, 3000), image);
    QCOMPARE(r->buf(3000, kRomBufSize), fill(kRomBufSize - 3000, kOldByte));
}

void TestRomLoader::shorterImageAfterLonger()
{
    const QByteArray longer = pattern(1000, 10);
    const QByteArray shorter = pattern(100, 11);
    auto r = std::make_unique<Rig>();

    QCOMPARE(r->load(writeFile("long.rom", longer)), QString());
    QCOMPARE(r->load(writeFile("short.rom", shorter)), QString());
    QCOMPARE(r->state.RomSize, 100);
    QCOMPARE(int(r->state.BlockCount), 1);
    QCOMPARE(r->buf(0, 100), shorter);
    // Bytes 100 to 999 still belong to the longer image, so code using RomBuf must go by RomSize
    // or BlockCount.
    QCOMPARE(r->buf(100, 1000), longer.mid(100));
    // This Rig had no preset, and the part that neither image reached still holds the zeros of a
    // fresh state.
    QCOMPARE(r->buf(1000, kRomBufSize), fill(kRomBufSize - 1000, 0));
}

void TestRomLoader::cancelAfterGoodLoad()
{
    const QByteArray image = pattern(700, 12);
    auto r = std::make_unique<Rig>();
    r->state.ReadyMask = kReadyP5 | kReadyP6 | kReadyP7;
    QCOMPARE(r->load(writeFile("image.rom", image)), QString());
    // Drops the sends and the status text of the good load, so the checks below see the cancel
    // alone.
    r->sink.clear();

    r->chooser.cancel();
    QCOMPARE(r->load(), QString());
    QCOMPARE(r->statusTexts(), QStringList{kNotOpened});
    QCOMPARE(int(r->state.ReadyMask), kReadyP5 | kReadyP6 | kReadyP7);
    QCOMPARE(r->romName(), QString());
    // A cancel takes away only the name and the image bit; size, block count and bytes stay
    // behind, unused.
    QCOMPARE(r->state.RomSize, 700);
    QCOMPARE(int(r->state.BlockCount), 3);
    QCOMPARE(r->buf(0, 700), image);
    QVERIFY(r->sink.sends.empty());

    // A port that comes back now finds no image and initialises nothing.
    r->state.ReadyMask = kReadyP6 | kReadyP7;
    // P5 completes the three ports, but the image bit is missing, and the initialisation needs all
    // four.
    r->engine.SetReadyBits(kReadyP5);
    QVERIFY(r->sink.sends.empty());
}

void TestRomLoader::initialisationBeforeStatus_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<bool>("initialises");
    QTest::newRow("all three ports connected") << (kReadyP5 | kReadyP6 | kReadyP7) << true;
    QTest::newRow("P7 missing") << (kReadyP5 | kReadyP6) << false;
    QTest::newRow("no port connected") << 0 << false;
}

void TestRomLoader::initialisationBeforeStatus()
{
    QFETCH(int, ports);
    QFETCH(bool, initialises);
    auto r = std::make_unique<Rig>();
    r->presetEarlierImage(std::uint8_t(ports));

    QCOMPARE(r->load(writeFile("image.rom", pattern(300, 13))), QString());
    QCOMPARE(r->statusTexts(), QStringList{kChosen});
    if (initialises) {
        QCOMPARE(r->sink.sends, initSequence());
        // One status text, set after the complete sequence had gone out: a single entry equal to
        // the number of sends.
        QCOMPARE(r->sink.sendsBeforeStatus, std::vector<int>{int(initSequence().size())});
        QCOMPARE(int(r->state.LinkState), int(LinkState::WaitAck1));
    } else {
        QVERIFY(r->sink.sends.empty());
        // Without all three ports the image is only marked ready, and the counters of the old
        // transfer stay as they were.
        QCOMPARE(r->counters(), kPresetCounters);
    }
    QCOMPARE(int(r->state.ReadyMask), ports | kReadyImage);
    QCOMPARE(int(r->state.BlockCount), 2);
}

void TestRomLoader::sameFileTwiceInitialisesTwice()
{
    const QString file = writeFile("image.rom", pattern(300, 14));
    auto r = std::make_unique<Rig>();
    r->state.ReadyMask = kReadyP5 | kReadyP6 | kReadyP7;

    QCOMPARE(r->load(file), QString());
    // The image bit is already set by now; loading again must start the link over even though no
    // bit of ReadyMask changes.
    QCOMPARE(r->load(file), QString());
    const std::vector<test::Send> once = initSequence();
    std::vector<test::Send> twice = once;
    // Inserted from the separate copy, since a vector must not be given its own elements as the
    // range to insert.
    twice.insert(twice.end(), once.begin(), once.end());
    QCOMPARE(r->sink.sends, twice);
    // The first text follows the first sequence and the second follows both, so each load finishes
    // its sends before it reports.
    QCOMPARE(r->sink.sendsBeforeStatus, (std::vector<int>{int(once.size()), int(twice.size())}));
    QCOMPARE(r->statusTexts(), (QStringList{kChosen, kChosen}));
}

void TestRomLoader::initialisationFailure_data()
{
    // Counts from 0, so the two rows fail the first and the fourth send.
    QTest::addColumn<int>("failingSend");
    QTest::newRow("first send, to P5") << 0;
    QTest::newRow("first pair, after LinkState reset") << 3;
}

void TestRomLoader::initialisationFailure()
{
    QFETCH(int, failingSend);
    const QByteArray image = pattern(300, 15);
    const QString file = writeFile("image.rom", image);
    auto r = std::make_unique<Rig>();
    r->presetEarlierImage(kReadyP5 | kReadyP6 | kReadyP7);
    r->sink.failSend(failingSend);

    // The error from the sink passes through the engine and the loader unchanged and ends the
    // load.
    QCOMPARE(r->load(file), QString("List index out of bounds (0)"));
    QCOMPARE(r->romName(), file);
    QCOMPARE(r->state.RomSize, 300);
    QCOMPARE(r->buf(0, 300), image);
    QCOMPARE(r->state.SendPos, 0);
    // The image bit is set before the sends start and is not taken back, so the image counts as
    // ready although the link was not initialised.
    QCOMPARE(int(r->state.ReadyMask), int(kReadyAll));
    // 300 bytes would make 2 blocks; the old 4 shows that the count is written only after the
    // initialisation succeeds.
    QCOMPARE(int(r->state.BlockCount), int(kOldBlocks));
    QCOMPARE(r->statusTexts(), QStringList());
    // The file is still open while the link is initialised, so this error path has to close it as
    // well.
    QCOMPARE(r->state.RomFile, -1);
    QCOMPARE(r->ops.openFiles(), 0);
    QCOMPARE(r->remembered.fileName(), file);
}

void TestRomLoader::dialogNameRules()
{
    const QString good = writeFile("good.rom", pattern(500, 16));
    const QString big = writeFile("big.rom", pattern(48896, 17));
    const QString missing = path("missing.rom");
    const QString folder = path("folder");
    QVERIFY(QDir().mkdir(folder));
    auto r = std::make_unique<Rig>();

    // A cancel follows each choice, because a dialog shows the name that the step before it left
    // behind.
    r->chooser.cancel();
    r->chooser.choosePath(missing);
    r->chooser.cancel();
    r->chooser.choosePath(good);
    r->chooser.cancel();
    r->chooser.choosePath(big);
    r->chooser.cancel();
    r->chooser.choosePath(folder);
    r->chooser.cancel();
    // None of the nine steps throws; missing files, folders and refused sizes end normally with a
    // status text.
    for (int i = 0; i < 9; ++i)
        QCOMPARE(r->load(), QString());

    r->chooser.choosePath(good);
    // Set only now, after the nine loads, so that the fault hits this one read.
    r->ops.fail(FileOp::Read, EIO);
    QCOMPARE(r->load(), QString("I/O error 5"));
    r->chooser.cancel();
    QCOMPARE(r->load(), QString());

    // One entry for each of the eleven dialogs, taken when it opens; the effect of a choice is
    // therefore seen one entry later.
    const QStringList shown{
        "",              // at program start
        "",              // cancelled: still empty
        missing,         // a name that names nothing is kept
        missing,         // and survives a cancel
        "",              // a good load forgot it
        "",
        "",              // a refusal for size forgot it
        "",
        folder,          // a folder is kept like a missing name
        folder,
        good,            // a failed read keeps the name for a retry
    };
    QCOMPARE(r->chooser.shownNames, shown);
    // The script and the dialogs match in number: the loads asked for no answer beyond those
    // queued.
    QCOMPARE(r->chooser.unscripted, 0);
}

// No application object is needed here either: the dialog is scripted and the sink only records.
QTEST_APPLESS_MAIN(TestRomLoader)
#include "tst_romloader.moc"
