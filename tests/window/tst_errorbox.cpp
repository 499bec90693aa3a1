// The general error box: its text and caption, that it opens only once the failing handler has
// returned, one box at a time, and that a message already waiting is not queued twice.

#include "window/errorbox.h"
#include "frontend/errortext.h"
#include "modaldriver.h"

#include <QMessageBox>
#include <QTest>
#include <QWindow>

#include <cstdlib>

using namespace veclan;
using veclan::test::ModalDriver;

struct ShownBox {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    int visibleBoxes;
};

class TestErrorBox : public QObject {
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void caption_data();
    void caption();
    void opensAfterTheHandlerHasReturned();
    void oneBoxAtATime();
    void waitingDuplicatesAreDropped();
    void nothingOpensOnceEnded();
    void opensOverTheWindowOnceItIsShown();

private:
    static ShownBox record(QWidget *modal);
};

ShownBox TestErrorBox::record(QWidget *modal)
{
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box)
        return {};
    return {box->text(), box->windowTitle(), box->icon(), box->standardButtons(),
            ModalDriver::visibleMessageBoxes()};
}

void TestErrorBox::text_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("ends in a letter") << "File not found" << "File not found.";
    QTest::newRow("ends in a digit") << "I/O error 5" << "I/O error 5.";
    QTest::newRow("ends in ')'") << "List index out of bounds (0)" << "List index out of bounds (0)";
    QTest::newRow("ends in a quote")
        << "Windows socket error: reset (104), on API 'recv'"
        << "Windows socket error: reset (104), on API 'recv'";
    QTest::newRow("ends in '.'") << "Done." << "Done.";
    QTest::newRow("ends in a blank") << "odd " << "odd ";
    QTest::newRow("ends in '/', just after '.'") << "a/" << "a/.";
    QTest::newRow("ends in '-', just before '.'") << "a-" << "a-";
    QTest::newRow("ends in a Cyrillic letter") << "Ошибка" << "Ошибка.";
    QTest::newRow("looks like markup") << "<b>bold</b>" << "<b>bold</b>.";
    // A file name or a peer's text from outside: its control characters are written out, after
    // the full stop rule has looked at the message as it came.
    QTest::newRow("escape sequences in a name") << "cannot open \x1b[2J\x1b]0;x\x07.rom" << "cannot open \\x1b[2J\\x1b]0;x\\x07.rom.";
    QTest::newRow("ends in a line end") << "two\nlines\n" << "two\\x0alines\\x0a";
    QTest::newRow("C1 and DEL amid Cyrillic") << "Ошибка\u009b\x7f" << "Ошибка\\x9b\\x7f.";
}

void TestErrorBox::text()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);

    QWidget window;
    ErrorBox errors(&window, QStringLiteral("Caption"));
    QList<ShownBox> boxes;
    ModalDriver driver([&](QWidget *modal) {
        boxes.append(record(modal));
        ModalDriver::pressOk(modal);
    });

    errors.show(message);
    QTRY_COMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, shown);
    QCOMPARE(boxes[0].caption, QStringLiteral("Caption"));
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void TestErrorBox::caption_data()
{
    QTest::addColumn<QString>("programFile");
    QTest::addColumn<QString>("title");

    QTest::newRow("plain name") << "/usr/bin/veclan" << "veclan";
    QTest::newRow("upper case with extension") << "/opt/lvs/LVS.EXE" << "Lvs";
    QTest::newRow("cut at the first dot") << "/x/VecLan.tar.gz" << "Veclan";
    QTest::newRow("first character kept as it is") << "/x/vECLAN" << "veclan";
    QTest::newRow("Cyrillic name") << "/x/ПУЛЬТ.bin" << "Пульт";
    QTest::newRow("dot first") << "/x/.hidden" << "";
    QTest::newRow("one letter") << "/x/Q" << "Q";
}

void TestErrorBox::caption()
{
    QFETCH(QString, programFile);
    QFETCH(QString, title);
    QCOMPARE(applicationTitle(programFile), title);
}

void TestErrorBox::opensAfterTheHandlerHasReturned()
{
    QWidget window;
    ErrorBox errors(&window, QStringLiteral("t"));
    QList<ShownBox> boxes;
    ModalDriver driver([&](QWidget *modal) {
        boxes.append(record(modal));
        ModalDriver::pressOk(modal);
    });

    errors.show(QStringLiteral("failed"));
    // Still inside the "handler": nothing is on screen yet, so nothing it does later is held up.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(ModalDriver::visibleMessageBoxes(), 0);
    QTRY_COMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, QStringLiteral("failed."));
    QTRY_VERIFY(errors.waiting().isEmpty());
}

void TestErrorBox::oneBoxAtATime()
{
    QWidget window;
    ErrorBox errors(&window, QStringLiteral("t"));
    QList<ShownBox> boxes;
    ModalDriver driver([&](QWidget *modal) {
        boxes.append(record(modal));
        // Errors raised by server events while the first box is open: they wait behind it,
        // and the open message may come again, since it is no longer waiting.
        if (boxes.size() == 1) {
            errors.show(QStringLiteral("B"));
            errors.show(QStringLiteral("A"));
            errors.show(QStringLiteral("C"));
        }
        ModalDriver::pressOk(modal);
    });

    errors.show(QStringLiteral("A"));
    QTRY_COMPARE(boxes.size(), 4);
    QStringList texts;
    for (const ShownBox &b : std::as_const(boxes)) {
        texts << b.text;
        QCOMPARE(b.visibleBoxes, 1);
    }
    QCOMPARE(texts, (QStringList{"A.", "B.", "A.", "C."}));
    QTRY_VERIFY(errors.waiting().isEmpty());
}

void TestErrorBox::waitingDuplicatesAreDropped()
{
    QWidget window;
    ErrorBox errors(&window, QStringLiteral("t"));
    QStringList texts;
    bool flooded = false;
    ModalDriver driver([&](QWidget *modal) {
        texts << record(modal).text;
        // A client flooding P6 with no partner: hundreds of the same error while a box is open.
        if (!flooded) {
            flooded = true;
            for (int i = 0; i < 500; ++i)
                errors.show(QStringLiteral("List index out of bounds (0)"));
            QCOMPARE(errors.waiting(), QStringList{"List index out of bounds (0)"});
        }
        ModalDriver::pressOk(modal);
    });

    for (int i = 0; i < 3; ++i)
        errors.show(QStringLiteral("List index out of bounds (0)"));
    QCOMPARE(errors.waiting().size(), 1);
    QTRY_COMPARE(texts.size(), 2);
    QTRY_VERIFY(errors.waiting().isEmpty());
    QCOMPARE(texts, (QStringList{"List index out of bounds (0)", "List index out of bounds (0)"}));
    // Nothing else is on its way.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(driver.seen(), 2);
}

// An error raised while the program ends (the window closed by a signal or by --once before the
// box could open) must not open a box that nobody will answer.
void TestErrorBox::nothingOpensOnceEnded()
{
    QWidget window;
    ErrorBox errors(&window, QStringLiteral("t"));
    int boxes = 0;
    ModalDriver driver([&](QWidget *modal) {
        ++boxes;
        ModalDriver::pressOk(modal);
    });

    errors.show(QStringLiteral("failed"));
    errors.end();
    QTRY_VERIFY(errors.waiting().isEmpty());
    // No box is the thing shown: a moment of the loop for one to open.
    QTest::qWait(50);
    QCOMPARE(boxes, 0);
}

// An error raised while the window is being made, before it is on the screen (a command line
// image that cannot be read), opens its box once the window is shown, centred on it.
void TestErrorBox::opensOverTheWindowOnceItIsShown()
{
    QWidget window;
    window.setGeometry(400, 300, 330, 520);
    ErrorBox errors(&window, QStringLiteral("t"));
    QRect box;
    bool windowWasExposed = false;
    ModalDriver driver([&](QWidget *modal) {
        box = modal->frameGeometry();
        windowWasExposed = window.windowHandle() && window.windowHandle()->isExposed();
        ModalDriver::pressOk(modal);
    });
    errors.show(QStringLiteral("File access denied"));
    window.show();
    QTRY_VERIFY(!box.isNull());
    QVERIFY(windowWasExposed);
    const QPoint off = box.center() - window.frameGeometry().center();
    // Within the rounding of the two centres.
    QVERIFY2(std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2, qPrintable(QStringLiteral("%1,%2").arg(off.x()).arg(off.y())));
}

QTEST_MAIN(TestErrorBox)
#include "tst_errorbox.moc"
