// Whole LAN loads end to end: the built program, headless, serves images to veclan-probe, which
// plays the emulated machine on three loopback connections and checks every frame, strobe and
// answer. What the probe writes out is compared with what the controller's image buffer must
// hold: the ROM over whatever earlier loads left there, in whole blocks.

#include "support/archivewriter.h"
#include "support/probeprocess.h"
#include "support/testfiles.h"
#include "support/veclanprocess.h"

#include <QTemporaryDir>
#include <QTest>

using veclan::test::ProbeProcess;
using veclan::test::randomBytes;
using veclan::test::readFile;
using veclan::test::VeclanProcess;
using veclan::test::writeFile;

Q_DECLARE_METATYPE(veclan::test::ArchiveFormat)

namespace {

const QString kVeclan = QStringLiteral(VECLAN_BINARY);
const QString kProbe = QStringLiteral(VECLAN_PROBE_BINARY);

constexpr int kBlockSize = 256;
constexpr int kRomBufSize = 49153;
constexpr int kLargestImage = 48895;
// Bounds, not expectations: the largest load takes well under a second.
constexpr int kLoadMs = 60000;
constexpr int kEventMs = 10000;

QRegularExpression exact(const QString &line)
{
    return QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(line) + QLatin1Char('$'));
}

const QRegularExpression kFileChosen = exact(QStringLiteral("status: Файл выбран"));
const QRegularExpression kFileSent = exact(QStringLiteral("status: Файл отправлен."));
const QRegularExpression kConnected(QStringLiteral("^\\[[^\\]]+\\] connected: [567] \\d+$"));
const QRegularExpression kDisconnected(QStringLiteral("^\\[[^\\]]+\\] disconnected: [567]$"));

// What the controller's image buffer holds: zeros at start, each load written over the front,
// the bytes after it left as they were.
class RomBufModel {
public:
    void load(const QByteArray &image)
    {
        buffer_.replace(0, image.size(), image);
        blocks_ = qMax(1, (int(image.size()) + kBlockSize - 1) / kBlockSize);
    }
    // What a whole transfer of the last image carries: every transfer sends at least one block.
    QByteArray transferred() const { return buffer_.left(blocks_ * kBlockSize); }

private:
    QByteArray buffer_ = QByteArray(kRomBufSize, '\0');
    int blocks_ = 1;
};

// The program, headless, on ports the system picks.
bool startController(VeclanProcess &veclan, const QStringList &extra = {})
{
    return veclan.start(QStringList{QStringLiteral("--headless"), QStringLiteral("--listen"),
                                    QStringLiteral("127.0.0.1"), QStringLiteral("--ports"),
                                    QStringLiteral("0,0,0")}
                        + extra)
        && veclan.waitForServers();
}

// The program with the image on its command line, once it has loaded it.
bool startWithImage(VeclanProcess &veclan, const QString &rom, const QStringList &extra = {})
{
    return startController(veclan, QStringList{rom} + extra) && !veclan.waitForOutput(kFileChosen, kEventMs).isEmpty();
}

bool load(VeclanProcess &veclan, const QString &path)
{
    veclan.command(QStringLiteral("open ") + path);
    return !veclan.waitForOutput(kFileChosen, kEventMs).isEmpty();
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void wholeLoad_data();
    void wholeLoad();
    void shorterImageAfterLonger_data();
    void shorterImageAfterLonger();
    void p7DroppedAndReconnected_data();
    void p7DroppedAndReconnected();
    void archivedImage_data();
    void archivedImage();
    void resetLoadsAgain_data();
    void resetLoadsAgain();

private:
    QString file(const QString &name) const { return dir_.filePath(name); }
    // An image of random bytes in the test's folder, loaded into the model of the buffer too;
    // its path, or nothing when it could not be written.
    QString writeImage(const QString &name, int size, RomBufModel &romBuf) const
    {
        const QByteArray image = randomBytes(size);
        romBuf.load(image);
        return writeFile(file(name), image) ? file(name) : QString();
    }

    QTemporaryDir dir_;
};

void TestEndToEnd::initTestCase()
{
    QVERIFY(dir_.isValid());
}

void TestEndToEnd::wholeLoad_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("imageFirst");   // else the machine connects first, the load completes the mask
    QTest::addColumn<QStringList>("probeOptions");

    const QStringList batched;
    for (int size : {0, 1, 255, 256, 300, kLargestImage}) {
        const char *unit = size == 1 ? "byte" : "bytes";
        QTest::addRow("%d %s, image first", size, unit) << size << true << batched;
        QTest::addRow("%d %s, machine first", size, unit) << size << false << batched;
    }
    // The machine's own loader answers every pulse with a write of its own: one read event per
    // acknowledgement instead of one per frame.
    const QStringList oneByOne{QStringLiteral("--one-by-one")};
    QTest::newRow("300 bytes, one by one") << 300 << false << oneByOne;
    QTest::newRow("48895 bytes, one by one") << kLargestImage << true << oneByOne;
}

void TestEndToEnd::wholeLoad()
{
    QFETCH(int, size);
    QFETCH(bool, imageFirst);
    QFETCH(QStringList, probeOptions);

    RomBufModel romBuf;
    const QString rom = writeImage(QStringLiteral("image.rom"), size, romBuf);
    QVERIFY(!rom.isEmpty());

    VeclanProcess veclan(kVeclan);
    ProbeProcess machine(kProbe);
    const QString out = file(QStringLiteral("image.out"));
    if (imageFirst) {
        QVERIFY(startWithImage(veclan, rom));
        machine.start(veclan, out, probeOptions);
    } else {
        QVERIFY(startController(veclan));
        machine.start(veclan, out, probeOptions);
        QVERIFY2(veclan.waitForLines(kConnected, 3, kEventMs), "each port logs its client");
        QVERIFY(load(veclan, rom));
    }

    QVERIFY2(machine.finishedOk(kLoadMs), qPrintable(machine.report()));
    QVERIFY(!veclan.waitForOutput(kFileSent, kEventMs).isEmpty());
    QCOMPARE(readFile(out), romBuf.transferred());
    QCOMPARE(machine.figure(QStringLiteral("blocks")), int(romBuf.transferred().size()) / kBlockSize);
    QCOMPARE(veclan.errorLines(), QStringList());
}

void TestEndToEnd::shorterImageAfterLonger_data()
{
    QTest::addColumn<int>("longer");
    QTest::addColumn<int>("shorter");

    // The bytes of the longer image past the shorter one's end travel in its last block.
    QTest::newRow("2 blocks after 3") << 600 << 300;
    QTest::newRow("1 byte after the largest") << kLargestImage << 1;
    QTest::newRow("empty after 1 block") << 256 << 0;
}

void TestEndToEnd::shorterImageAfterLonger()
{
    QFETCH(int, longer);
    QFETCH(int, shorter);

    VeclanProcess veclan(kVeclan);
    QVERIFY(startController(veclan));
    RomBufModel romBuf;

    int round = 0;
    for (int size : {longer, shorter}) {
        ++round;
        const QString rom = writeImage(QStringLiteral("round%1.rom").arg(round), size, romBuf);
        QVERIFY(!rom.isEmpty());
        // The last machine has gone, so the load alone does not complete the mask: the new
        // machine's connections do, and they start the link.
        QVERIFY(load(veclan, rom));

        const QString out = file(QStringLiteral("round%1.out").arg(round));
        ProbeProcess machine(kProbe);
        machine.start(veclan, out);
        QVERIFY2(machine.finishedOk(kLoadMs), qPrintable(QStringLiteral("round %1: ").arg(round) + machine.report()));
        QVERIFY(!veclan.waitForOutput(kFileSent, kEventMs).isEmpty());
        QCOMPARE(readFile(out), romBuf.transferred());
        // The machine leaves before the next image is loaded.
        QVERIFY2(veclan.waitForLines(kDisconnected, 3, kEventMs), "each port logs the machine leaving");
    }
    QCOMPARE(veclan.errorLines(), QStringList());
}

void TestEndToEnd::p7DroppedAndReconnected_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("dropAfter");   // frames received before P7 is closed

    // A block is a header frame and eight data frames.
    QTest::newRow("after the first header") << 300 << 1;
    QTest::newRow("within the first block, SendPos 96") << 300 << 4;
    QTest::newRow("at a block boundary, SendPos 256") << 300 << 10;
    QTest::newRow("largest image, SendPos 28512") << kLargestImage << 111 * 9 + 4;
}

void TestEndToEnd::p7DroppedAndReconnected()
{
    QFETCH(int, size);
    QFETCH(int, dropAfter);

    RomBufModel romBuf;
    const QString rom = writeImage(QStringLiteral("dropped.rom"), size, romBuf);
    QVERIFY(!rom.isEmpty());

    VeclanProcess veclan(kVeclan);
    QVERIFY(startWithImage(veclan, rom));

    // The probe checks that the new initialisation and handshake come and that the frames
    // after them go on from SendPos; a restart from offset 0 would shift the image it keeps.
    const QString out = file(QStringLiteral("dropped.out"));
    ProbeProcess machine(kProbe);
    machine.start(veclan, out, {QStringLiteral("--drop-p7-after"), QString::number(dropAfter)});
    QVERIFY2(machine.finishedOk(kLoadMs), qPrintable(machine.report()));
    QCOMPARE(machine.figure(QStringLiteral("reconnects")), 1);
    QVERIFY(!veclan.waitForOutput(kFileSent, kEventMs).isEmpty());
    QCOMPARE(readFile(out), romBuf.transferred());

    // P7 left twice, at the drop and with the others at the end, and came back once.
    QVERIFY2(veclan.waitForLines(kDisconnected, 3, kEventMs), "each port logs the machine leaving");
    const QStringList lines = veclan.outputLines();
    QCOMPARE(lines.filter(kDisconnected).filter(QStringLiteral("disconnected: 7")).size(), 2);
    QCOMPARE(lines.filter(kConnected).filter(QStringLiteral("connected: 7 ")).size(), 2);
    QCOMPARE(lines.filter(kFileSent).size(), 1);
    QCOMPARE(veclan.errorLines(), QStringList());
}

void TestEndToEnd::archivedImage_data()
{
    using veclan::test::ArchiveFormat;
    QTest::addColumn<ArchiveFormat>("format");
    QTest::addColumn<bool>("onCommandLine");   // else an open command

    const std::pair<const char *, ArchiveFormat> formats[] = {
        {"zip", ArchiveFormat::Zip}, {"7z", ArchiveFormat::SevenZip}, {"tar.gz", ArchiveFormat::TarGz}};
    for (const auto &[name, format] : formats) {
        QTest::addRow("%s on the command line", name) << format << true;
        QTest::addRow("%s, open command", name) << format << false;
    }
}

void TestEndToEnd::archivedImage()
{
    using veclan::test::ArchiveFormat;
    QFETCH(ArchiveFormat, format);
    QFETCH(bool, onCommandLine);

    // The image among other files, in a folder of the archive.
    const QByteArray image = randomBytes(5000);
    const QString archive = file(QStringLiteral("game") + veclan::test::archiveSuffix(format));
    QFile::remove(archive);
    QVERIFY(veclan::test::writeArchive(archive, format,
                                       {{QStringLiteral("game/"), {}, true},
                                        {QStringLiteral("game/readme.txt"), "Load it from the LAN.\n", false},
                                        {QStringLiteral("game/game.rom"), image, false}}));
    RomBufModel romBuf;
    romBuf.load(image);

    VeclanProcess veclan(kVeclan);
    if (onCommandLine) {
        QVERIFY(startWithImage(veclan, archive));
    } else {
        QVERIFY(startController(veclan));
        QVERIFY(load(veclan, archive));
    }
    const QString out = file(QStringLiteral("archived.out"));
    ProbeProcess machine(kProbe);
    machine.start(veclan, out);
    QVERIFY2(machine.finishedOk(kLoadMs), qPrintable(machine.report()));
    QVERIFY(!veclan.waitForOutput(kFileSent, kEventMs).isEmpty());
    QCOMPARE(readFile(out), romBuf.transferred());
    QCOMPARE(veclan.errorLines(), QStringList());
}

void TestEndToEnd::resetLoadsAgain_data()
{
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<int>("size");

    QTest::newRow("--repeat, 300 bytes") << true << 300;
    QTest::newRow("--repeat, largest image") << true << kLargestImage;
    QTest::newRow("--repeat, empty image") << true << 0;
    QTest::newRow("without --repeat, 300 bytes") << false << 300;
}

// The machine loads, then is reset: it leaves the three ports and comes back, as an emulator's
// reset makes it, and its loader asks for the program from the start again.
void TestEndToEnd::resetLoadsAgain()
{
    QFETCH(bool, repeat);
    QFETCH(int, size);

    RomBufModel romBuf;
    const QString rom = writeImage(QStringLiteral("again.rom"), size, romBuf);
    QVERIFY(!rom.isEmpty());
    const int blocks = int(romBuf.transferred().size()) / kBlockSize;

    VeclanProcess veclan(kVeclan);
    QVERIFY(startWithImage(veclan, rom, repeat ? QStringList{QStringLiteral("--repeat")} : QStringList{}));

    // With --repeat the machine stays on the line after its load, as the real one does, until
    // the image opened again has started the link anew; without, nothing would come.
    const QString firstOut = file(QStringLiteral("again-1.out"));
    ProbeProcess first(kProbe);
    first.start(veclan, firstOut, repeat ? QStringList{QStringLiteral("--stay")} : QStringList{});
    QVERIFY2(first.finishedOk(kLoadMs), qPrintable(first.report()));
    QCOMPARE(readFile(firstOut), romBuf.transferred());
    // The reset: the machine is gone from every port before it comes back.
    QVERIFY2(veclan.waitForLines(kDisconnected, 3, kEventMs), "each port logs the machine leaving");
    const auto count = [&](const QRegularExpression &pattern) { return veclan.outputLines().filter(pattern).size(); };
    QCOMPARE(count(kFileSent), 1);
    QCOMPARE(count(kFileChosen), repeat ? 2 : 1);

    const QString secondOut = file(QStringLiteral("again-2.out"));
    ProbeProcess second(kProbe);
    second.start(veclan, secondOut, repeat ? QStringList{QStringLiteral("--stay")} : QStringList{});
    const bool loaded = second.finishedOk(kLoadMs);
    if (repeat) {
        QVERIFY2(loaded, qPrintable(second.report()));
        QCOMPARE(readFile(secondOut), romBuf.transferred());
        QCOMPARE(second.figure(QStringLiteral("blocks")), blocks);
        QVERIFY2(veclan.waitForLines(kDisconnected, 3, kEventMs), "each port logs the machine leaving");
        QCOMPARE(count(kFileSent), 2);
    } else {
        // The transfer goes on from where it ended: after the handshake comes one block more,
        // the one after the image, which the machine's loader refuses at its first header.
        QVERIFY2(!loaded, qPrintable(second.report()));
        QCOMPARE(second.exitCode(), 1);
        const QString refused = QStringLiteral("frame 0 (header of block 0), offset 37 (blocks to go): expected 0x%1, "
                                               "got 0x00 (block 0 is due, this is block %2)")
                                    .arg(blocks & 0xFF, 2, 16, QLatin1Char('0')).arg(blocks);
        QVERIFY2(second.report().contains(refused, Qt::CaseInsensitive), qPrintable(second.report()));
    }
    QCOMPARE(count(kFileChosen), repeat ? 3 : 1);
    QCOMPARE(veclan.errorLines(), QStringList());
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
