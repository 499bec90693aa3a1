// The notification at the end of a transfer as the desktop gets it: Notify calls to a fake
// notification service on a session bus of the test's own, from transfers driven by hand and
// images in real files.

#include "window/transfernotifier.h"
#include "window/desktopbus.h"
#include "desktoplisteners.h"
#include "privatebus.h"
#include "core/controllerthread.h"
#include "support/archivewriter.h"
#include "support/recordingchannels.h"
#include "support/testfiles.h"

#include <QTemporaryDir>
#include <QTest>

using namespace veclan;
using veclan::test::BusEnvironment;
using veclan::test::PrintedMessages;
using veclan::test::PrivateBus;
using veclan::test::FakeNotifications;

namespace {

// One transfer of `blocks` blocks, its end test repeated as later acknowledgements repeat it.
void transfer(TransferNotifier &notifier, int blocks)
{
    for (int block = 0; block < blocks; ++block)
        for (int frame = 0; frame < 9; ++frame)
            notifier.frameSent(block, blocks);
    notifier.finished();
    notifier.finished();
}

} // namespace

class TestTransferNotifier : public QObject {
    Q_OBJECT
private slots:
    void notificationTellsTheImage();
    void noneWhileTheWindowIsActive();
    void sizeOfTheImage_data();
    void sizeOfTheImage();
    void nameAsTheServerReadsIt_data();
    void nameAsTheServerReadsIt();
    void sentWhenTheProgramEndsRightAfter();
    void nameEscapedWhileCapabilitiesAreUnknown();
    void quickEndsShareOneNotification();
    void stoppedTransferIsTold_data();
    void stoppedTransferIsTold();
    void toldInTheLocalesLanguage_data();
    void toldInTheLocalesLanguage();
    void clickBringsTheWindowForward();
    void silentWithoutAServer_data();
    void silentWithoutAServer();

private:
    QTemporaryDir dir_;
};

void TestTransferNotifier::notificationTellsTheImage()
{
    PrivateBus bus;
    FakeNotifications server(bus);
    QVERIFY(server.serving());
    const QString path = dir_.filePath("game.rom");
    QVERIFY(test::writeFile(path, test::randomBytes(300)));
    const QDBusConnection program = bus.connect(QStringLiteral("program"));
    TransferNotifier notifier([] { return false; }, program);

    notifier.imageLoaded(path, 300);
    transfer(notifier, 2);
    QTRY_COMPARE(server.calls.size(), 1);
    server.answersReached(program);
    const FakeNotifications::Call &call = server.calls.front();
    QCOMPARE(call.appName, QStringLiteral("veclan"));
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.appIcon, QStringLiteral("veclan"));
    QCOMPARE(call.summary, QStringLiteral("Файл отправлен."));
    QCOMPARE(call.body, QStringLiteral("game.rom\nРазмер: 300 байт, блоков: 2"));
    QCOMPARE(call.actions, QStringList());
    QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("io.github.veclan.Veclan"));
    QCOMPARE(call.expireTimeout, -1);

    // The next transfer's notification takes the place of this one; the repeated end of the
    // first gave none, or it would stand between them.
    transfer(notifier, 1);
    QTRY_COMPARE(server.calls.size(), 2);
    QCOMPARE(server.calls[1].replacesId, 101u);
    QCOMPARE(server.calls[1].body, QStringLiteral("game.rom\nРазмер: 300 байт, блоков: 1"));
}

void TestTransferNotifier::noneWhileTheWindowIsActive()
{
    PrivateBus bus;
    FakeNotifications server(bus);
    QVERIFY(server.serving());
    bool active = true;
    TransferNotifier notifier([&] { return active; }, bus.connect(QStringLiteral("program")));

    transfer(notifier, 3);
    active = false;
    // A second transfer ends with the window in the background: its notification is the only
    // one, and any of the first would have come before it.
    transfer(notifier, 5);
    QTRY_COMPARE(server.calls.size(), 1);
    QCOMPARE(server.calls.front().body, QStringLiteral("блоков: 5"));
}

void TestTransferNotifier::sizeOfTheImage_data()
{
    // The size is the loader's, as the controller tells it with the loaded image; "gone.rom"
    // is told with no size known.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("body");

    QTest::newRow("a plain image") << "plain.rom" << "plain.rom\nРазмер: 1000 байт, блоков: 4";
    QTest::newRow("the image inside an archive, not the archive")
        << "packed.zip" << "packed.zip\nРазмер: 1000 байт, блоков: 4";
    QTest::newRow("an image of no known size") << "gone.rom" << "gone.rom\nблоков: 4";
}

void TestTransferNotifier::sizeOfTheImage()
{
    QFETCH(QString, name);
    QFETCH(QString, body);

    const QString path = dir_.filePath(name);
    const QByteArray image = test::randomBytes(1000);
    if (name.endsWith(QStringLiteral(".zip")))
        QVERIFY(test::writeArchive(path, test::ArchiveFormat::Zip, {{QStringLiteral("inside/game.rom"), image}}));
    else if (!name.startsWith(QStringLiteral("gone")))
        QVERIFY(test::writeFile(path, image));

    PrivateBus bus;
    FakeNotifications server(bus);
    QVERIFY(server.serving());
    TransferNotifier notifier([] { return false; }, bus.connect(QStringLiteral("program")));
    if (name.startsWith(QStringLiteral("gone"))) {
        notifier.imageLoaded(path, -1);
    } else {
        test::RecordingChannels channels;
        ControllerThread controller(channels);
        connect(&controller, &ControllerThread::imageLoaded, &notifier,
                [&](quint64, const QString &loaded, qint64 size) { notifier.imageLoaded(loaded, size); });
        controller.load(path);
        controller.settle();
    }
    transfer(notifier, 4);
    QTRY_COMPARE(server.calls.size(), 1);
    QCOMPARE(server.calls.front().body, body);
}

void TestTransferNotifier::nameAsTheServerReadsIt_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("firstLine");

    QTest::newRow("markup: escaped") << QStringList{"body", "body-markup"} << "R&amp;D &lt;1&gt;.rom";
    QTest::newRow("plain text: as it is") << QStringList{"body"} << "R&D <1>.rom";
}

void TestTransferNotifier::nameAsTheServerReadsIt()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, firstLine);

    const QString path = dir_.filePath("R&D <1>.rom");
    QVERIFY(test::writeFile(path, test::randomBytes(10)));
    PrivateBus bus;
    FakeNotifications server(bus, capabilities);
    QVERIFY(server.serving());
    TransferNotifier notifier([] { return false; }, bus.connect(QStringLiteral("program")));
    notifier.imageLoaded(path, 10);
    transfer(notifier, 1);
    QTRY_COMPARE(server.calls.size(), 1);
    QCOMPARE(server.calls.front().body.section(u'\n', 0, 0), firstLine);
}

void TestTransferNotifier::sentWhenTheProgramEndsRightAfter()
{
    PrivateBus bus;
    FakeNotifications server(bus);
    QVERIFY(server.serving());
    {
        // As with --once: the window closes as soon as the transfer ends, before the event
        // loop turns again.
        TransferNotifier notifier([] { return false; }, bus.connect(QStringLiteral("program")));
        transfer(notifier, 2);
    }
    QTRY_COMPARE(server.calls.size(), 1);
    QCOMPARE(server.calls.front().body, QStringLiteral("блоков: 2"));
}

// A server that does not tell whether it reads markup is taken to: most do, and a name that
// carries markup must not become it.
void TestTransferNotifier::nameEscapedWhileCapabilitiesAreUnknown()
{
    PrivateBus bus;
    FakeNotifications server(bus, {"body"});
    server.answersCapabilities = false;
    QVERIFY(server.serving());
    TransferNotifier notifier([] { return false; }, bus.connect(QStringLiteral("program")));
    notifier.imageLoaded(dir_.filePath("<i>bold<b> & co.rom"), 10);
    transfer(notifier, 1);
    QTRY_COMPARE(server.calls.size(), 1);
    QCOMPARE(server.calls.front().body.section(u'\n', 0, 0), QStringLiteral("&lt;i&gt;bold&lt;b&gt; &amp; co.rom"));
}

// Ends that come faster than the server answers (an edit-build-load loop with a tiny image)
// still make one notification: the later waits for the id of the one it replaces.
void TestTransferNotifier::quickEndsShareOneNotification()
{
    PrivateBus bus;
    FakeNotifications server(bus);
    QVERIFY(server.serving());
    TransferNotifier notifier([] { return false; }, bus.connect(QStringLiteral("program")));
    transfer(notifier, 1);
    transfer(notifier, 2);
    transfer(notifier, 3);
    QTRY_VERIFY(!server.calls.isEmpty() && server.calls.last().body == QStringLiteral("блоков: 3"));
    QCOMPARE(server.calls.front().replacesId, 0u);
    for (qsizetype i = 1; i < server.calls.size(); ++i)
        QCOMPARE(server.calls[i].replacesId, 101u);
}

void TestTransferNotifier::stoppedTransferIsTold_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("body");
    QTest::newRow("P5 gone") << 5 << "game.rom\nОстановлена на блоке 71 из 191: отключился P5.\nПодключите машину "
                                     "снова, и загрузка пойдёт дальше, или откройте файл снова и загрузите с ЛВС (F1+F3+F11).";
    QTest::newRow("the machine quiet") << 0 << "game.rom\nОстановлена на блоке 71 из 191: нет подтверждений 5 с.\n"
                                               "Откройте файл снова и загрузите с ЛВС (F1+F3+F11).";
}

// Where a transfer stopped, and how to go on, with the window active too: nothing in it says so.
void TestTransferNotifier::stoppedTransferIsTold()
{
    QFETCH(int, port);
    QFETCH(QString, body);
    PrivateBus bus;
    FakeNotifications server(bus);
    QVERIFY(server.serving());
    TransferNotifier notifier([] { return true; }, bus.connect(QStringLiteral("program")));
    for (int block = 0; block < 71; ++block)
        notifier.frameSent(block, 191);
    notifier.stopped({QStringLiteral("game.rom"), 70, 191, port, 5});
    QTRY_COMPARE(server.calls.size(), 1);
    QCOMPARE(server.calls.front().summary, QStringLiteral("Передача прервана"));
    QCOMPARE(server.calls.front().body, body);
    QCOMPARE(server.calls.front().hints.value(QStringLiteral("category")).toString(), QStringLiteral("transfer.error"));
    // The end that may follow a stop is no transfer of its own.
    notifier.finished();
    server.answersReached(bus.connect(QStringLiteral("program")));
    QCOMPARE(server.calls.size(), 1);
}

void TestTransferNotifier::toldInTheLocalesLanguage_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("port");   // of a stop; -1: a transfer that ended
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    const QString sent = QStringLiteral("Файл отправлен.");   // the status line's text in every locale
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QTest::newRow("ended, English") << english << -1 << sent << "game.rom\nSize: 300 bytes, blocks: 2";
    QTest::newRow("ended, Russian") << russian << -1 << sent << "game.rom\nРазмер: 300 байт, блоков: 2";
    QTest::newRow("ended, C: the window's Russian") << QLocale::c() << -1 << sent << "game.rom\nРазмер: 300 байт, блоков: 2";
    QTest::newRow("P6 gone, English")
        << english << 6 << "Transfer interrupted"
        << "game.rom\nStopped at block 2 of 2: P6 disconnected.\nConnect the machine again and the load goes on, or "
           "open the file again and load from the LAN (F1+F3+F11).";
    QTest::newRow("quiet, English")
        << english << 0 << "Transfer interrupted"
        << "game.rom\nStopped at block 2 of 2: no acknowledgements for 5 s.\nOpen the file again and load from the "
           "LAN (F1+F3+F11).";
    QTest::newRow("quiet, Russian")
        << russian << 0 << "Передача прервана"
        << "game.rom\nОстановлена на блоке 2 из 2: нет подтверждений 5 с.\nОткройте файл снова и загрузите с ЛВС "
           "(F1+F3+F11).";
}

void TestTransferNotifier::toldInTheLocalesLanguage()
{
    QFETCH(QLocale, locale);
    QFETCH(int, port);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    PrivateBus bus;
    FakeNotifications server(bus);
    QVERIFY(server.serving());
    const QString path = dir_.filePath("game.rom");
    QVERIFY(test::writeFile(path, test::randomBytes(300)));
    TransferNotifier notifier([] { return false; }, bus.connect(QStringLiteral("program")), locale);
    notifier.imageLoaded(path, 300);
    if (port < 0) {
        transfer(notifier, 2);
    } else {
        notifier.frameSent(0, 2);
        notifier.frameSent(1, 2);
        notifier.stopped({QStringLiteral("game.rom"), 1, 2, port, 5});
    }
    QTRY_COMPARE(server.calls.size(), 1);
    QCOMPARE(server.calls.front().summary, summary);
    QCOMPARE(server.calls.front().body, body);
}

void TestTransferNotifier::clickBringsTheWindowForward()
{
    PrivateBus bus;
    FakeNotifications server(bus);
    QVERIFY(server.serving());
    const QDBusConnection program = bus.connect(QStringLiteral("program"));
    TransferNotifier notifier([] { return false; }, program);
    int activated = 0;
    connect(&notifier, &TransferNotifier::activated, this, [&] { ++activated; });
    flushBus(program);   // the subscription to the clicks is in
    transfer(notifier, 1);
    QTRY_COMPARE(server.calls.size(), 1);
    QCOMPARE(server.calls.front().actions.value(0), QStringLiteral("default"));
    server.answersReached(program);

    server.click(999);   // another program's notification
    server.click(101);
    QTRY_COMPARE(activated, 1);
    server.answersReached(program);
    QCOMPARE(activated, 1);
}

void TestTransferNotifier::silentWithoutAServer_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("a bus without a notification service") << "bus";
    QTest::newRow("an address where no bus listens") << "nowhere";
    QTest::newRow("no address and no bus in the runtime folder") << "none";
}

void TestTransferNotifier::silentWithoutAServer()
{
    QFETCH(QString, where);
    PrivateBus bus;
    QVERIFY(!bus.address().isEmpty());
    QTemporaryDir runtime;
    std::optional<QString> address;
    if (where == QLatin1String("bus"))
        address = bus.address();
    else if (where == QLatin1String("nowhere"))
        address = QStringLiteral("unix:path=") + runtime.filePath(QStringLiteral("no-bus"));
    const BusEnvironment environment(address, runtime.path());
    PrintedMessages messages;
    {
        TransferNotifier notifier([] { return false; });
        notifier.imageLoaded(dir_.filePath("missing.rom"), -1);
        transfer(notifier, 2);
        // Time for the first call to fail, as it does without a service, before the next
        // transfer: the failure coming back is the thing shown, and it tells nobody.
        QTest::qWait(200);
        transfer(notifier, 1);
    }
    QCOMPARE(messages.printed(), QStringList());
}

QTEST_MAIN(TestTransferNotifier)
#include "tst_transfernotifier.moc"
