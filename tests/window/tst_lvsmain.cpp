// The controller window as the operator meets it: every control in its place with its texts,
// hints and enabled state, the tab cycle, the hint panel, the log's attributes on real log
// lines, the error box, the time stamp under the window's locale, and whole roads with real
// clients on 127.0.0.1 through the window, from the start lines to "Файл отправлен.".

#include "engine/messages.h"
#include "frontend/errortext.h"
#include "window/frameplacement.h"
#include "window/hintpanel.h"
#include "core/controller.h"
#include "startedwindow.h"
#include "window/lvsmain.h"
#include "window/operatorlog.h"
#include "window/windowtexts.h"
#include "formcontrols.h"
#include "logview.h"
#include "modaldriver.h"
#include "support/controllerthreadtestaccess.h"
#include "support/controllertestaccess.h"
#include "support/rawclient.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <memory>

using namespace veclan;
using veclan::test::kBoldGreen;
using veclan::test::kBoldRed;
using veclan::test::kRegular;
using veclan::test::lineTexts;
using veclan::test::Look;
using veclan::test::ModalDriver;
using veclan::test::RawClient;
using veclan::test::shownLines;

namespace {

// The literal wording the operator sees. wholeRoad() compares the status line with these two
// strings and not with the msg constants, so a changed wording in the window fails there.
const QString kFileSent = QStringLiteral("Файл отправлен.");
const QString kFileChosen = QStringLiteral("Файл выбран");

// A control by the name the window's definition gives it.
QWidget *control(TLvs_Form &form, const QString &name)
{
    // findChild() looks through the whole tree below the form by object name and gives null when
    // nothing bears the name; controls() turns that null into a failure.
    return form.findChild<QWidget *>(name);
}

// Buttons and check boxes both come through QAbstractButton. A widget that none of the casts fits,
// such as the status bar, gives an empty string, which is what its row in controls_data() expects.
QString textOf(QWidget *w)
{
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *t = qobject_cast<QTextEdit *>(w))
        return t->toPlainText();
    return {};
}

// A window created from its definition: the servers not yet started.
std::unique_ptr<TLvs_Form> newForm()
{
    std::unique_ptr<TLvs_Form> form = std::make_unique<test::StartedWindow>();
    return form;
}

// A window started on the given port texts ("0": a free port of the system's choice) and
// shown, as the program does it.
std::unique_ptr<TLvs_Form> startedForm(const QStringList &ports = {"0", "0", "0"})
{
    auto form = newForm();
    const test::FormControls ui(*form);
    ui.Edit5->setText(ports.value(0));
    ui.Edit6->setText(ports.value(1));
    ui.Edit7->setText(ports.value(2));
    // The port texts must be in the edits before this call, because FormCreate() starts the
    // servers from them. It also runs before show(), so the start lines are in the log when the
    // window first appears.
    form->FormCreate();
    form->show();
    return form;
}

// Takes ints so that values above 0x7F, such as 0xE6, can be written in the braces without a
// narrowing error. The cast keeps the low eight bits.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// Answers file dialogs with a typed path and presses OK in error boxes, recording their texts.
struct Operator {
    QString path;        // what the next file dialog gets; empty: cancel
    QStringList boxes;   // "caption|text" of each error box
    // The callback holds this, so an Operator must stay where it was made. Declared last, the
    // driver is built after path and boxes and destroyed before them, so answer() finds both
    // alive.
    ModalDriver driver{[this](QWidget *modal) { answer(modal); }};

    void answer(QWidget *modal)
    {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            // The name that Qt's own file dialog gives its name field. A dialog without such a
            // field is cancelled like one with an empty path, so that its modal loop ends and the
            // test goes on.
            auto *nameBox = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (path.isEmpty() || !nameBox) {
                dialog->reject();
                return;
            }
            nameBox->setText(path);
            QTest::keyClick(nameBox, Qt::Key_Return);
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            // Recorded before OK is pressed, for example as "tst_lvsmain|List index out of bounds
            // (0)". A modal widget that is neither a file dialog nor a message box is left as it
            // is.
            boxes << box->windowTitle() + u'|' + box->text();
            ModalDriver::pressOk(box);
        }
    }
};

// Each call writes the same road.rom, replacing the content of an earlier one. A failure gives an
// empty path, which an Operator would take as "cancel the dialog". The file is closed, and so
// flushed, when the function returns and before the window reads it.
QString writeRom(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral("road.rom"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}

// Byte i is the low eight bits of i * 7 + 3: 3, 10, 17 and so on. As 7 is odd, 256 bytes in a row
// all differ and the pattern starts again at byte 256, so a data frame lost, doubled or swapped
// inside a block shows when the image is compared.
QByteArray image(int size)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return out;
}

} // namespace

// Tests that need a window make one of their own, and by default its servers take free ports, so
// one test's clients and log lines do not reach the next. A slot ending in _data supplies the rows
// for the slot named before the suffix, which then runs once for each row.
class TestLvsMain : public QObject {
    Q_OBJECT

private slots:
    void controls_data();
    void controls();
    void instructions();
    void statusBarPanels();
    void fonts();
    void statusTextsFitTheirPanel_data();
    void statusTextsFitTheirPanel();
    void fixedSizeCentredOnFirstShow();
    void centredOrigin_data();
    void centredOrigin();
    void frameCentredOnceTheWindowManagerTellsIt_data();
    void frameCentredOnceTheWindowManagerTellsIt();

    void startLinesBeforeFirstShow();
    void failedStartMakesLaterLinesBoldRed();
    void tabCycle();
    void standardKeys_data();
    void standardKeys();
    void hintPanel();
    void tooltipsOnlyOverEnabledControls();
    void checkBoxesCannotBeChanged();
    void indicatorsDrawnEnabled_data();
    void indicatorsDrawnEnabled();
    void indicatorsIgnoreMouseAndKeys_data();
    void indicatorsIgnoreMouseAndKeys();
    void timeStampFollowsTheLocale();

    void errorBoxTextAndCaption();
    void serverEventsGoOnWhileABoxIsOpen();
    void floodWithoutAPartnerOpensNoPileOfBoxes();

    void wholeRoad();
    void closingWithClientsConnected();

private:
    // Shared by the tests that load an image and removed with its files when the test object goes.
    QTemporaryDir dir_;
};

void TestLvsMain::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("ButSend") << "ButSend" << QRect(5, 2, 108, 31) << "Open File" << "open ROM-file" << true;
    QTest::newRow("CBox5") << "CBox5" << QRect(144, 0, 41, 17) << "P5" << "" << true;
    QTest::newRow("CBox6") << "CBox6" << QRect(144, 24, 41, 17) << "P6" << "" << true;
    QTest::newRow("CBox7") << "CBox7" << QRect(144, 48, 41, 17) << "P7" << "" << true;
    // The port texts that a new window shows. startedForm() overwrites them, by default with "0",
    // so that a port already in use on the machine does not fail a test.
    QTest::newRow("Edit5") << "Edit5" << QRect(192, 0, 65, 24) << "30360" << "Порт для Р5" << true;
    QTest::newRow("Edit6") << "Edit6" << QRect(192, 24, 65, 24) << "30361" << "Порт для Р6" << true;
    QTest::newRow("Edit7") << "Edit7" << QRect(192, 48, 65, 24) << "30362" << "Порт для Р7" << true;
    QTest::newRow("ButStart") << "ButStart" << QRect(264, 2, 41, 31) << "Start" << "Start Servers" << true;
    QTest::newRow("ButStop") << "ButStop" << QRect(264, 34, 41, 31) << "Stop" << "Stop Servers" << true;
    QTest::newRow("Rich0") << "Rich0" << QRect(0, 72, 313, 273) << "" << "" << true;
    // The empty text here is not compared: controls() skips it for Memo1, whose lines
    // instructions() checks. Memo1 is the one control in this table that starts disabled.
    QTest::newRow("Memo1") << "Memo1" << QRect(0, 352, 313, 105) << "" << "" << false;
    // 463 + 19 = 482 and a width of 314: the bar closes the client area exactly at the fixed size
    // that fixedSizeCentredOnFirstShow() checks.
    QTest::newRow("StatusBar") << "StatusBar" << QRect(0, 463, 314, 19) << "" << "" << true;
}

void TestLvsMain::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, hint);
    QFETCH(bool, enabled);

    auto form = newForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QWidget *w = control(*form, name);
    QVERIFY(w);
    // Left and top from the client area's corner.
    QCOMPARE(QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size()), geometry);
    if (name != QLatin1String("Memo1"))
        QCOMPARE(textOf(w), text);
    QCOMPARE(w->toolTip(), hint);
    QCOMPARE(w->isEnabled(), enabled);
    if (auto *box = qobject_cast<QCheckBox *>(w))
        QVERIFY(!box->isChecked());
}

void TestLvsMain::instructions()
{
    auto form = newForm();
    const test::FormControls ui(*form);
    const QStringList lines = ui.Memo1->toPlainText().split(u'\n');
    QCOMPARE(lines, (QStringList{
                        "1. Запустить эту программу.",
                        "2. Запустить эмулятор Вектора \"ovix\".",
                        "3. В эмуляторе F1+F11 (загрузка с кассеты).",
                        "4. В этой программе \"Open File\" - выбрать файл.",
                        "5. В эмулятое F1+F3+F11 - загрузка с ЛВС.",
                        "Должна начаться загрузка программы.",
                    }));
    QVERIFY(!ui.Memo1->isEnabled());

    // The memo cannot be scrolled, so each line must fit on one line of the box, and all six
    // within its height.
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTextDocument *doc = ui.Memo1->document();
    // Six blocks mean that the line breaks in the text are paragraph breaks. The loop below then
    // asks for one laid-out line in each block, which shows that none was wrapped. The layout has
    // these counts only once the window is on screen.
    QCOMPARE(doc->blockCount(), 6);
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        QCOMPARE(b.layout()->lineCount(), 1);
    // The rectangle is in document coordinates, counted from the top of the text. With the memo
    // unscrolled, its bottom can be compared directly with the height of the viewport.
    const QRectF last = doc->documentLayout()->blockBoundingRect(doc->lastBlock());
    QVERIFY2(last.bottom() <= ui.Memo1->viewport()->height(),
             qPrintable(QStringLiteral("%1 > %2").arg(last.bottom()).arg(ui.Memo1->viewport()->height())));
}

void TestLvsMain::statusBarPanels()
{
    auto form = newForm();
    const test::FormControls ui(*form);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(ui.hintPanel->parentWidget(), ui.StatusBar);
    QCOMPARE(ui.hintPanel->geometry(), QRect(0, 0, 150, 19));
    // The hint panel ends at x = 150, where this one begins, and 150 + 164 = 314, so the two fill
    // the bar without a gap or an overlap.
    QCOMPARE(ui.statusLine->geometry(), QRect(150, 0, 164, 19));
    QCOMPARE(ui.hintPanel->text(), QString());
    QCOMPARE(ui.statusLine->text(), QString());
    QCOMPARE(ui.StatusBar->focusPolicy(), Qt::NoFocus);
}

void TestLvsMain::fonts()
{
    auto form = newForm();
    const test::FormControls ui(*form);
    // QFontInfo tells the font that the system really matched, while QFont holds just the request.
    // These checks therefore need DejaVu Sans to be installed and to be what the requested
    // families resolve to.
    const QFontInfo system(ui.ButStart->font());
    QCOMPARE(system.family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(system.pixelSize(), 13);
    QVERIFY(system.bold());
    // Here the QFont requests themselves are compared, so one look at ButStart's font through
    // QFontInfo covers these controls as well.
    for (QWidget *w : std::initializer_list<QWidget *>{ui.ButSend, ui.ButStop, ui.CBox5,
                                                        ui.Edit5})
        QCOMPARE(w->font(), ui.ButStart->font());

    const QFontInfo tahoma(ui.Memo1->font());
    QCOMPARE(tahoma.family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(tahoma.pixelSize(), 13);
    QVERIFY(!tahoma.bold());

    // Regular log lines look regular, so that bold ones stand out.
    const QFontInfo log(ui.Rich0->font());
    QCOMPARE(log.family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(log.pixelSize(), 13);
    QVERIFY(!log.bold());

    // The status bar has a narrow font of its own, which both panels take.
    const QFontInfo status(ui.StatusBar->font());
    QCOMPARE(status.family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(status.pixelSize(), 12);
    QCOMPARE(ui.statusLine->font(), ui.StatusBar->font());
    QCOMPARE(ui.hintPanel->font(), ui.StatusBar->font());
}

void TestLvsMain::statusTextsFitTheirPanel_data()
{
    QTest::addColumn<bool>("statusLine");   // else the hint panel
    QTest::addColumn<QString>("text");

    for (const char *text : {msg::kFileChosen, msg::kFileTooLarge, msg::kFileNotOpened, msg::kFileSent})
        QTest::addRow("status: %s", text) << true << QString::fromUtf8(text);
    for (const char *hint : {msg::kButSendHint, msg::kButStartHint, msg::kButStopHint})
        QTest::addRow("hint: %s", hint) << false << QString::fromUtf8(hint);
    // The pattern has a place for the server's number, filled in here as the window's hint for
    // Edit7 shows it. The msg texts are UTF-8 bytes, so they go through fromUtf8() before they are
    // measured.
    QTest::newRow("hint: Порт для Р7") << false << QString::fromUtf8(msg::kPortEditHint).arg(7);
}

void TestLvsMain::statusTextsFitTheirPanel()
{
    QFETCH(bool, statusLine);
    QFETCH(QString, text);

    auto form = newForm();
    const test::FormControls ui(*form);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QLabel *panel = statusLine ? ui.statusLine : ui.hintPanel;
    panel->setText(text);
    // What the panel has for text: inside its frame, after the indent.
    const int room = panel->contentsRect().width() - panel->indent();
    // The width of the text in the panel's own narrow font. A text wider than the room would be
    // cut off on screen, since the panels have fixed widths of 150 and 164 pixels.
    const int needed = QFontMetrics(panel->font()).horizontalAdvance(text);
    QVERIFY2(needed <= room, qPrintable(QStringLiteral("%1 px in %2 px").arg(needed).arg(room)));
    // A second measure, from the label itself, which counts its frame and indent along with the
    // text.
    QVERIFY(panel->sizeHint().width() <= panel->width());
}

void TestLvsMain::fixedSizeCentredOnFirstShow()
{
    auto form = newForm();
    // Equal minimum and maximum sizes are what fix the window: the resize to 500 x 700 further
    // down is clamped back to 314 x 482.
    QCOMPARE(form->minimumSize(), QSize(314, 482));
    QCOMPARE(form->maximumSize(), QSize(314, 482));
    QCOMPARE(form->windowTitle(), applicationTitle(QCoreApplication::applicationFilePath()));
    // Drawn at every size a desktop asks for, none scaled from another.
    const QList<QSize> iconSizes{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
    QCOMPARE(form->windowIcon().availableSizes(), iconSizes);

    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The area of the whole virtual desktop, all monitors together, and not that of the primary
    // screen alone.
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    // The frame, as the platform draws it, is what is centred.
    const QRect frame = form->frameGeometry();
    // Makes sure that the platform draws a frame here. If frame and client area had the same size,
    // the next check could not tell which of the two was centred.
    QVERIFY(frame.size() != form->size());
    QCOMPARE(frame.topLeft(), FramePlacement::centredOrigin(desktop, frame.size()));
    QCOMPARE(form->size(), QSize(314, 482));

    form->resize(500, 700);
    QCOMPARE(form->size(), QSize(314, 482));

    // Only the first show places the window.
    form->move(10, 10);
    form->hide();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // pos() is the corner of the frame, the same point that move() sets. Had the second show
    // centred the window again, it would no longer be (10, 10).
    QCOMPARE(form->pos(), QPoint(10, 10));
}

void TestLvsMain::centredOrigin_data()
{
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QPoint>("origin");

    // For the frame of 330 x 520 used in centredOrigin(): (1920 - 330) / 2 = 795 and (1080 - 520)
    // / 2 = 280.
    QTest::newRow("full HD") << QRect(0, 0, 1920, 1080) << QPoint(795, 280);
    // 1921 - 330 = 1591, whose half is 795.5, and 1081 - 520 = 561, whose half is 280.5; both
    // halves lose their fraction.
    QTest::newRow("half pixels dropped") << QRect(0, 0, 1921, 1081) << QPoint(795, 280);
    // Halving 300 - 330 and 400 - 520 would give negative offsets and put the title bar off the
    // desktop, so the origin stays at the desktop's corner.
    QTest::newRow("smaller than the window") << QRect(0, 0, 300, 400) << QPoint(0, 0);
    QTest::newRow("two monitors side by side") << QRect(0, 0, 3840, 1080) << QPoint(1755, 280);
    // A negative result that must be kept: (3840 - 330) / 2 = 1755, counted from the left edge at
    // -1920, gives -165. Limiting the origin to zero would move the window off centre here.
    QTest::newRow("desktop left of the origin") << QRect(-1920, 0, 3840, 1080) << QPoint(-165, 280);
}

void TestLvsMain::centredOrigin()
{
    QFETCH(QRect, desktop);
    QFETCH(QPoint, origin);
    QCOMPARE(FramePlacement::centredOrigin(desktop, QSize(330, 520)), origin);
}

void TestLvsMain::frameCentredOnceTheWindowManagerTellsIt_data()
{
    QTest::addColumn<QRect>("frameAtShow");
    QTest::addColumn<QRect>("clientAtShow");
    QTest::addColumn<QPoint>("clientPlacedAtShow");
    // The frame as the window manager tells it after the window was put at clientPlacedAtShow,
    // relative to that client position.
    QTest::addColumn<QMargins>("decoration");
    QTest::addColumn<QPoint>("clientShift");   // where the manager put the client: 0 keeps it
    // Whether the second call to clientOrigin() gives a position at all; clientPlacedLater is
    // compared only when it does.
    QTest::addColumn<bool>("movesAgain");
    QTest::addColumn<QPoint>("clientPlacedLater");

    // A desktop of 1920 x 1080. A window manager's frame of 1 pixel at the sides and bottom and
    // a title bar of 20 pixels: 316 x 503.
    const QMargins wm(1, 20, 1, 1);
    // Undecorated, 314 x 482 at (803, 299); decorated, the frame at (802, 288).
    QTest::newRow("client kept in place, frame around it")
        << QRect(0, 0, 314, 482) << QRect(0, 0, 314, 482) << QPoint(803, 299)
        << wm << QPoint(0, 0) << true << QPoint(803, 308);
    // The manager takes (803, 299) as the frame's corner, so the client lands at (804, 319). The
    // second placement still comes out as in the row above: the frame of 316 x 503 belongs at
    // (802, 288), and the margins of 1 and 20 put the client at (803, 308).
    QTest::newRow("frame put where the client was asked")
        << QRect(0, 0, 314, 482) << QRect(0, 0, 314, 482) << QPoint(803, 299)
        << wm << QPoint(1, 20) << true << QPoint(803, 308);
    // The frame known at the first show (as offscreen): one placement, never a second.
    QTest::newRow("decorated at once")
        << QRect(0, 0, 316, 503) << QRect(1, 20, 314, 482) << QPoint(803, 308)
        << wm << QPoint(0, 0) << false << QPoint();
    // Without decoration the frame is the client area, and the first placement holds.
    QTest::newRow("no decoration")
        << QRect(0, 0, 314, 482) << QRect(0, 0, 314, 482) << QPoint(803, 299)
        << QMargins() << QPoint(0, 0) << false << QPoint();
}

void TestLvsMain::frameCentredOnceTheWindowManagerTellsIt()
{
    QFETCH(QRect, frameAtShow);
    QFETCH(QRect, clientAtShow);
    QFETCH(QPoint, clientPlacedAtShow);
    QFETCH(QMargins, decoration);
    QFETCH(QPoint, clientShift);
    QFETCH(bool, movesAgain);
    QFETCH(QPoint, clientPlacedLater);

    const QRect desktop(0, 0, 1920, 1080);
    // No real window is involved. The object remembers between calls what it has placed, so the
    // order of the three calls below matters: the show, the frame told by the window manager, and
    // a later move.
    FramePlacement placement;
    const std::optional<QPoint> atShow = placement.clientOrigin(desktop, frameAtShow, clientAtShow);
    QVERIFY(atShow);
    QCOMPARE(*atShow, clientPlacedAtShow);

    // The client as the manager left it: where the first placement asked for it, plus the row's
    // shift. For the first row that is (803, 299), which puts the frame around it at (802, 279),
    // nine pixels above its centred place.
    const QRect client(clientPlacedAtShow + clientShift, clientAtShow.size());
    const QRect frame = client.marginsAdded(decoration);
    const std::optional<QPoint> later = placement.clientOrigin(desktop, frame, client);
    QCOMPARE(bool(later), movesAgain);
    if (later) {
        QCOMPARE(*later, clientPlacedLater);
        // The frame's corner is where the formula puts a frame of its size.
        const QRect placedFrame = QRect(*later, client.size()).marginsAdded(decoration);
        QCOMPARE(placedFrame.topLeft(), FramePlacement::centredOrigin(desktop, frame.size()));
    }
    // Once a frame with margins has been told, the placing must be over. Without decoration
    // settled() may be either, because a frame equal to the client area looks the same as one not
    // yet told; the call below must give nothing in both cases.
    QVERIFY(placement.settled() || decoration.isNull());
    // Whatever comes after (the operator moving it, say), the window stays.
    QVERIFY(!placement.clientOrigin(desktop, frame.translated(40, 40), client.translated(40, 40)));
}

void TestLvsMain::startLinesBeforeFirstShow()
{
    auto form = newForm();
    const test::FormControls ui(*form);
    for (QLineEdit *e : {ui.Edit5, ui.Edit6, ui.Edit7})
        e->setText(QStringLiteral("0"));
    form->FormCreate();
    QVERIFY(!form->isVisible());

    const auto lines = shownLines(*ui.Rich0);
    QCOMPARE(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        bool active = false;
        int port = 0;
        ControllerThreadTestAccess::inspect(form->controller(), [&](Controller &c) {
            active = ControllerTestAccess::server(c, i).isActive();
            port = ControllerTestAccess::server(c, i).port();
        });
        QVERIFY(active);
        QVERIFY(port > 0);
        QCOMPARE(form->servedPort(i), port);
        QCOMPARE(lines[i].text, QStringLiteral("Server%1 start Ok: %2").arg(5 + i).arg(port));
        QCOMPARE(lines[i].look, kRegular);
    }
    QVERIFY(!ui.Edit5->isEnabled());
    QVERIFY(!ui.Edit6->isEnabled());
    QVERIFY(!ui.Edit7->isEnabled());
    QVERIFY(!ui.CBox5->isChecked());

    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QCOMPARE(QApplication::focusWidget(), ui.Rich0);
    QCOMPARE(lineTexts(*ui.Rich0).size(), 3);
}

void TestLvsMain::failedStartMakesLaterLinesBoldRed()
{
    QTcpServer holder;
    // Listening on port 0 lets the system pick a free port, which stays taken for as long as
    // holder listens. Giving that number to Server5 makes its start fail without relying on a
    // fixed port.
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
    const QString taken = QString::number(holder.serverPort());

    auto form = startedForm({taken, "0", "0"});
    const test::FormControls ui(*form);
    const auto lines = shownLines(*ui.Rich0);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].text, QStringLiteral("Error start Server5: ") + taken);
    QCOMPARE(lines[1].text, QStringLiteral("Server6 start Ok: %1").arg(form->servedPort(1)));
    QCOMPARE(lines[2].text, QStringLiteral("Server7 start Ok: %1").arg(form->servedPort(2)));
    // The two successful starts are bold red as well: a new line takes over the look of the line
    // before it, and the failure came first.
    for (const auto &line : lines)
        QCOMPARE(line.look, kBoldRed);
    // An edit is disabled only when its server has started, so the operator can still correct the
    // port that failed.
    QVERIFY(ui.Edit5->isEnabled());
    QVERIFY(!ui.Edit6->isEnabled());
    QVERIFY(!ui.Edit7->isEnabled());

    // No box: the red line is all the operator is told.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // The rounds of event processing above give a box that was merely queued the chance to open
    // before this check.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // A later Start tries only the server still stopped, and its line is red too.
    holder.close();
    ui.Edit5->setText(QStringLiteral("0"));
    QTest::mouseClick(ui.ButStart, Qt::LeftButton);
    const auto after = shownLines(*ui.Rich0);
    // Three lines before and one added: Start has left Server6 and Server7, which are already
    // listening, alone.
    QCOMPARE(after.size(), 4);
    QCOMPARE(after[3].text, QStringLiteral("Server5 start Ok: %1").arg(form->servedPort(0)));
    QCOMPARE(after[3].look, kBoldRed);
}

void TestLvsMain::tabCycle()
{
    auto form = startedForm();
    const test::FormControls ui(*form);
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QCOMPARE(QApplication::focusWidget(), ui.Rich0);

    // Presses Tab on whatever holds the focus at that moment, as a keyboard would, and lists the
    // control reached after each press. A last entry equal to the starting control shows that the
    // cycle closes.
    auto cycle = [&](int steps) {
        QList<QWidget *> visited;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget();
        }
        return visited;
    };

    // Servers open: the edits are disabled, the check boxes and the memo always are.
    QCOMPARE(cycle(4), (QList<QWidget *>{ui.ButStop, ui.ButStart, ui.ButSend, ui.Rich0}));
    // Tab in the log moves on; it types nothing.
    QCOMPARE(ui.Rich0->toPlainText().count(u'\t'), 0);

    QTest::mouseClick(ui.ButStop, Qt::LeftButton);
    ui.Rich0->setFocus();
    // With the servers stopped the three edits are enabled and join the cycle, making seven stops
    // instead of four. The focus is put back on the log first because the click on Stop can move
    // it.
    QCOMPARE(cycle(7), (QList<QWidget *>{ui.ButStop, ui.ButStart, ui.ButSend, ui.Edit5,
                                         ui.Edit6, ui.Edit7, ui.Rich0}));
}

void TestLvsMain::standardKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("focus");        // the control that has the keyboard focus
    QTest::addColumn<bool>("serversStopped");  // the port edits enabled

    for (const char *focus : {"Rich0", "ButSend", "ButStop"}) {
        QTest::addRow("Ctrl+O in %s", focus) << int(Qt::Key_O) << QString::fromLatin1(focus) << false;
        QTest::addRow("Ctrl+Q in %s", focus) << int(Qt::Key_Q) << QString::fromLatin1(focus) << false;
    }
    // A disabled edit cannot take the focus, and the edits are disabled while their servers
    // listen, so the two Edit5 rows stop the servers first.
    QTest::newRow("Ctrl+O in Edit5") << int(Qt::Key_O) << "Edit5" << true;
    QTest::newRow("Ctrl+Q in Edit5") << int(Qt::Key_Q) << "Edit5" << true;
}

// Ctrl+O is "Open File": the dialog, cancelled here, and its load. Ctrl+Q closes the window as
// its close box does, through the close query. Neither changes a text, hint or tooltip.
void TestLvsMain::standardKeys()
{
    QFETCH(int, key);
    QFETCH(QString, focus);
    QFETCH(bool, serversStopped);

    auto form = startedForm();
    const test::FormControls ui(*form);
    if (serversStopped)
        form->ButStopClick();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QWidget *focused = control(*form, focus);
    focused->setFocus();
    QCOMPARE(QApplication::focusWidget(), focused);
    // The hint texts of every widget below the form, joined one string to a widget. They are taken
    // after a possible Stop, as is the log text, so the stop lines already belong to the state
    // before the key.
    QStringList hints;
    for (QWidget *w : form->findChildren<QWidget *>())
        hints << w->toolTip() + u'|' + w->statusTip() + u'|' + w->whatsThis();
    const QString logBefore = ui.Rich0->toPlainText();
    const QString editBefore = ui.Edit5->text();

    QStringList dialogs;
    // Must exist before the key is pressed: the file dialog runs a modal loop, and this callback
    // is what ends it. Cancelling brings the "not opened" text to the status line, and for Ctrl+Q
    // the list of dialogs has to stay empty.
    ModalDriver driver([&](QWidget *modal) {
        dialogs << QString::fromLatin1(modal->metaObject()->className());
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
    });
    QTest::keyClick(focused, static_cast<Qt::Key>(key), Qt::ControlModifier);
    if (key == Qt::Key_O) {
        QTRY_COMPARE(ui.statusLine->text(), QString::fromUtf8(msg::kFileNotOpened));
        QCOMPARE(dialogs, QStringList{QStringLiteral("QFileDialog")});
        QVERIFY(form->isVisible());
    } else {
        QTRY_VERIFY(!form->isVisible());
        form->controller().settle();
        for (int i = 0; i < 3; ++i)
            QVERIFY(!form->controller().serving(i));
        QCOMPARE(dialogs, QStringList());
    }
    QStringList hintsAfter;
    for (QWidget *w : form->findChildren<QWidget *>())
        hintsAfter << w->toolTip() + u'|' + w->statusTip() + u'|' + w->whatsThis();
    // Comparing whole lists also catches a leftover widget: a dialog still hanging below the form
    // would make the second list longer.
    QCOMPARE(hintsAfter, hints);
    QCOMPARE(ui.Rich0->toPlainText(), logBefore);
    QCOMPARE(ui.Edit5->text(), editBefore);
}

void TestLvsMain::hintPanel()
{
    auto form = startedForm();
    const test::FormControls ui(*form);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QLabel *hint = ui.hintPanel;

    auto pointAt = [&](QWidget *w) {
        QTest::mouseMove(w, w->rect().center());
        QCoreApplication::processEvents();
        return hint->text();
    };
    // ButSend ends at x = 5 + 108 = 113 and the check boxes begin at 144, so x = 128 lies between
    // them.
    auto pointAtGap = [&] {
        // Between "Open File" and the indicators: no control there.
        QTest::mouseMove(form->centralWidget(), QPoint(128, 20));
        QCoreApplication::processEvents();
        return hint->text();
    };

    // Controls with and without a hint take turns, so each expected empty text is a real change
    // from the hint shown just before and not a state left over from the start.
    QCOMPARE(pointAt(ui.ButStart), QStringLiteral("Start Servers"));
    QCOMPARE(pointAt(ui.Rich0), QString());
    QCOMPARE(pointAt(ui.ButSend), QStringLiteral("open ROM-file"));
    QCOMPARE(pointAtGap(), QString());
    QCOMPARE(pointAt(ui.ButStop), QStringLiteral("Stop Servers"));
    QCOMPARE(pointAt(ui.Edit5), QString());     // disabled while its server listens
    QCOMPARE(pointAt(ui.ButStop), QStringLiteral("Stop Servers"));
    QCOMPARE(pointAt(ui.CBox6), QString());
    QCOMPARE(pointAt(ui.ButSend), QStringLiteral("open ROM-file"));
    QCOMPARE(pointAt(ui.Memo1), QString());

    QTest::mouseClick(ui.ButStop, Qt::LeftButton);
    QCOMPARE(pointAt(ui.Edit5), QStringLiteral("Порт для Р5"));
    QCOMPARE(pointAt(ui.Edit7), QStringLiteral("Порт для Р7"));
    QCOMPARE(pointAt(ui.StatusBar), QString());

    // The pointer stays on Edit6 while Start disables it under the pointer.
    QCOMPARE(pointAt(ui.Edit6), QStringLiteral("Порт для Р6"));
    // Called directly and not through a click, which would take the pointer off Edit6. The hint
    // has to go because the control was disabled, with no mouse movement to trigger it; the text
    // is read at once, without processing events.
    form->ButStartClick();
    QCOMPARE(hint->text(), QString());
}

void TestLvsMain::tooltipsOnlyOverEnabledControls()
{
    auto form = startedForm();
    const test::FormControls ui(*form);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    auto tipOver = [&](QWidget *w) {
        // A tip on screen fades out on a timer of its own; start from none.
        QToolTip::hideText();
        // If the old tip does not go away, the lambda returns a text that matches no expectation,
        // so the comparison fails and its message says why.
        if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
            return QStringLiteral("<an earlier tip stays>");
        const QPoint pos = w->rect().center();
        // The help event is sent straight to the widget, which saves waiting for the hover delay
        // and takes the same handler that a resting pointer would reach.
        QHelpEvent event(QEvent::ToolTip, pos, w->mapToGlobal(pos));
        QApplication::sendEvent(w, &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };

    QCOMPARE(tipOver(ui.ButStart), QStringLiteral("Start Servers"));
    QCOMPARE(tipOver(ui.Edit5), QString());
    QTest::mouseClick(ui.ButStop, Qt::LeftButton);
    QCOMPARE(tipOver(ui.Edit5), QStringLiteral("Порт для Р5"));
    QToolTip::hideText();
}

void TestLvsMain::checkBoxesCannotBeChanged()
{
    auto form = startedForm();
    const test::FormControls ui(*form);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTest::mouseClick(ui.CBox5, Qt::LeftButton);
    QTest::keyClick(ui.CBox5, Qt::Key_Space);
    QVERIFY(!ui.CBox5->isChecked());

    RawClient client;
    QVERIFY(client.connectTo(static_cast<quint16>(form->servedPort(0))));
    QTRY_VERIFY(ui.CBox5->isChecked());
    // The box is ticked by now because a client is connected. A click must not untick it, just as
    // the click and the key above could not tick it.
    QTest::mouseClick(ui.CBox5, Qt::LeftButton);
    QVERIFY(ui.CBox5->isChecked());
}

void TestLvsMain::indicatorsDrawnEnabled_data()
{
    QTest::addColumn<bool>("ticked");
    QTest::newRow("unticked") << false;
    QTest::newRow("ticked") << true;
}

void TestLvsMain::indicatorsDrawnEnabled()
{
    QFETCH(bool, ticked);
    auto form = newForm();
    const test::FormControls ui(*form);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(ui.CBox6->isEnabled());

    // Plain check boxes beside it, in the same place of the same window, drawn by the same style.
    auto lookalike = [&](bool enabled) {
        // Same parent, place and text as CBox6, so that background and style match pixel for
        // pixel. It is deleted before the lambda returns; left alive, it would lie over CBox6.
        auto *box = new QCheckBox(ui.CBox6->text(), form->centralWidget());
        box->setGeometry(ui.CBox6->geometry());
        box->setChecked(ticked);
        box->setEnabled(enabled);
        box->show();
        const QImage picture = box->grab().toImage();
        delete box;
        return picture;
    };
    const QImage enabled = lookalike(true);
    const QImage disabled = lookalike(false);
    // Shows that the style draws a disabled box differently. If both pictures were equal, the
    // final comparison could not tell an enabled look from a disabled one.
    QVERIFY(enabled != disabled);
    ui.CBox6->setChecked(ticked);
    QCOMPARE(ui.CBox6->grab().toImage(), enabled);
}

void TestLvsMain::indicatorsIgnoreMouseAndKeys_data()
{
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("input");

    for (bool ticked : {false, true}) {
        const char *state = ticked ? "ticked" : "unticked";
        for (const char *input : {"click through the window", "double click through the window",
                                  "click on the box", "Space on the box", "Space in the window"})
            QTest::addRow("%s, %s", state, input) << ticked << QString::fromLatin1(input);
    }
}

void TestLvsMain::indicatorsIgnoreMouseAndKeys()
{
    QFETCH(bool, ticked);
    QFETCH(QString, input);

    auto form = startedForm();
    const test::FormControls ui(*form);
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QCheckBox *box = ui.CBox7;
    QCOMPARE(box->focusPolicy(), Qt::NoFocus);
    // Set before the spy is made, so that this change is not counted among the toggles.
    box->setChecked(ticked);
    QSignalSpy toggles(box, &QCheckBox::toggled);
    QWindow *window = form->windowHandle();
    // The clicks through the window go to the QWindow at this point and find the box by hit
    // testing, as a real mouse event does; "click on the box" hands the event to the widget
    // itself.
    const QPoint centre = box->mapTo(form.get(), box->rect().center());

    if (input == QLatin1String("click through the window")) {
        QTest::mouseClick(window, Qt::LeftButton, {}, centre);
    } else if (input == QLatin1String("double click through the window")) {
        QTest::mouseDClick(window, Qt::LeftButton, {}, centre);
    } else if (input == QLatin1String("click on the box")) {
        QTest::mouseClick(box, Qt::LeftButton);
    } else if (input == QLatin1String("Space on the box")) {
        QTest::keyClick(box, Qt::Key_Space);
    } else {
        // Even given the focus by hand, the box takes no key.
        box->setFocus();
        // Sent to the window, the key goes to the widget with the focus. setFocus() works in code
        // even under Qt::NoFocus, which stops Tab and clicks only.
        QTest::keyClick(window, Qt::Key_Space);
    }
    QCoreApplication::processEvents();
    QCOMPARE(box->isChecked(), ticked);
    // The state alone could mislead: two toggles, as a double click may cause, end where they
    // began. The count shows them.
    QCOMPARE(toggles.count(), 0);

    // Tab never stops on an indicator.
    ui.Rich0->setFocus();
    // With the servers listening the cycle has four stops, so eight Tabs go round twice.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(!qobject_cast<QCheckBox *>(QApplication::focusWidget()));
    }
}

void TestLvsMain::timeStampFollowsTheLocale()
{
    auto form = startedForm();
    const test::FormControls ui(*form);
    const quint16 p5 = static_cast<quint16>(form->servedPort(0));

    // A change of the regional settings reaches the window as a locale change.
    form->setLocale(QLocale(QStringLiteral("en_US")));
    // The three start lines are in the log already, so this client's line is the fourth. The en_US
    // pattern wants an hour of one or two digits, an ordinary space and AM or PM.
    RawClient first;
    QVERIFY(first.connectTo(p5));
    QTRY_COMPARE(lineTexts(*ui.Rich0).size(), 4);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[1?\\d:\\d\\d:\\d\\d [AP]M\\] connected: 5 %1$")
                                    .arg(first.localPort()))
                 .match(lineTexts(*ui.Rich0).last())
                 .hasMatch(),
             qPrintable(lineTexts(*ui.Rich0).last()));

    // The new locale applies to lines written from now on: the disconnect line, the fifth, must
    // have a two-digit hour and no AM or PM.
    form->setLocale(QLocale(QStringLiteral("de_DE")));
    first.close();
    QTRY_COMPARE(lineTexts(*ui.Rich0).size(), 5);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[[0-2]\\d:\\d\\d:\\d\\d\\] disconnected: 5$"))
                 .match(lineTexts(*ui.Rich0).last())
                 .hasMatch(),
             qPrintable(lineTexts(*ui.Rich0).last()));
}

void TestLvsMain::errorBoxTextAndCaption()
{
    const QString caption = applicationTitle(QCoreApplication::applicationFilePath());
    QCOMPARE(caption, QStringLiteral("tst_lvsmain"));
    // Made before the window, so that it is there when the error box opens. With nobody to press
    // OK, the box would keep its modal loop running.
    Operator op;

    // A message ending in a letter gets a full stop.
    auto form = startedForm({"0", "abc", "0"});
    const test::FormControls ui(*form);
    // "abc" ends the start at the second port: Server5's line is there, none follows for Server6,
    // and Server7 is not tried either.
    QCOMPARE(lineTexts(*ui.Rich0),
             QStringList{QStringLiteral("Server5 start Ok: %1").arg(form->servedPort(0))});
    QTRY_COMPARE(op.boxes.size(), 1);
    QCOMPARE(op.boxes[0], caption + "|'abc' is not a valid integer value.");
    QVERIFY(form->isVisible());

    // One ending in ")" does not: a stale mask after Stop makes the initialisation send to a
    // port without a client.
    ui.Edit6->setText(QStringLiteral("0"));
    QTest::mouseClick(ui.ButStart, Qt::LeftButton);
    RawClient c5, c6, c7;
    QVERIFY(c5.connectTo(static_cast<quint16>(form->servedPort(0))));
    QVERIFY(c6.connectTo(static_cast<quint16>(form->servedPort(1))));
    QVERIFY(c7.connectTo(static_cast<quint16>(form->servedPort(2))));
    QTRY_VERIFY(ui.CBox5->isChecked() && ui.CBox6->isChecked() && ui.CBox7->isChecked());
    // Stopping the servers raises no disconnect events, so the window still counts three connected
    // clients although their sockets are gone. Loading an image then starts the initialisation,
    // and its first send finds an empty client list.
    QTest::mouseClick(ui.ButStop, Qt::LeftButton);

    op.path = writeRom(dir_, image(10));
    QTest::mouseClick(ui.ButSend, Qt::LeftButton);
    QTRY_COMPARE(op.boxes.size(), 2);
    QCOMPARE(op.boxes[1], caption + "|List index out of bounds (0)");
}

void TestLvsMain::serverEventsGoOnWhileABoxIsOpen()
{
    // "x" fails after Server5 and Server6 are up, so a client can still connect to Server5.
    // startedForm() returns although no driver exists yet to press OK, which means that the box
    // opens later, from the event loop, and not inside FormCreate().
    auto form = startedForm({"0", "0", "x"});
    const test::FormControls ui(*form);
    const quint16 p5 = static_cast<quint16>(form->servedPort(0));
    RawClient client;
    bool lineWhileOpen = false;
    ModalDriver driver([&](QWidget *modal) {
        // The box is up; a client connects and is logged and ticked meanwhile.
        QVERIFY(client.connectTo(p5));
        // Waits with an event loop running inside the callback, while the box is still open. The
        // tick can appear only if the server's events reach the window during that time.
        QTRY_VERIFY(ui.CBox5->isChecked());
        lineWhileOpen = lineTexts(*ui.Rich0).last().contains(QStringLiteral("] connected: 5 "));
        ModalDriver::pressOk(modal);
    });
    QTRY_COMPARE(driver.seen(), 1);
    QTRY_VERIFY(lineWhileOpen);
}

void TestLvsMain::floodWithoutAPartnerOpensNoPileOfBoxes()
{
    auto form = startedForm();
    const test::FormControls ui(*form);
    RawClient c5, c6, c7;
    QVERIFY(c5.connectTo(static_cast<quint16>(form->servedPort(0))));
    QVERIFY(c6.connectTo(static_cast<quint16>(form->servedPort(1))));
    QVERIFY(c7.connectTo(static_cast<quint16>(form->servedPort(2))));
    QTRY_VERIFY(ui.CBox7->isChecked() && ui.CBox6->isChecked() && ui.CBox5->isChecked());

    {
        // Lives in a block of its own so that its driver is gone before holder is made; otherwise
        // both would answer the same error box.
        Operator op;
        op.path = writeRom(dir_, image(300));
        QTest::mouseClick(ui.ButSend, Qt::LeftButton);
    }
    QTRY_COMPARE(c5.poll().size(), 9);   // the initialisation went out
    // poll() gives what has arrived since the last clearing, so from here the sizes count the
    // replies to acknowledgements without the nine bytes of the initialisation.
    c5.clearReceived();

    // P6 goes away; every acknowledgement on P5 now sends one byte on P5 and fails on P6.
    c6.close();
    QTRY_VERIFY(!ui.CBox6->isChecked());

    const int flood = 300;
    QStringList boxes;
    ModalDriver holder([&](QWidget *modal) {
        boxes << qobject_cast<QMessageBox *>(modal)->text();
        if (boxes.size() == 1) {
            // Keep the first box open while the whole flood is handled behind it.
            QVERIFY(c5.send(QByteArray(flood, '\0')));
            // The first acknowledgement gave one byte on P5 and the failure behind this box; the
            // 300 of the flood give one byte each, 301 together. Waiting for them before OK makes
            // sure that all the failures happened while the box was open.
            QTRY_COMPARE(c5.poll().size(), 1 + flood);
        }
        ModalDriver::pressOk(modal);
    });
    QVERIFY(c5.send(bytes({0})));
    // One box for the first failure and one for the 300 that came behind it. The count is checked
    // again after more event processing, in case a third box were still queued.
    QTRY_COMPARE(holder.seen(), 2);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(holder.seen(), 2);
    QCOMPARE(boxes, (QStringList{"List index out of bounds (0)", "List index out of bounds (0)"}));
    QCOMPARE(c5.poll().size(), flood + 1);
}

void TestLvsMain::wholeRoad()
{
    auto form = startedForm();
    const test::FormControls ui(*form);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QStringList expected;
    for (int i = 0; i < 3; ++i)
        expected << QStringLiteral("Server%1 start Ok: %2").arg(5 + i).arg(form->servedPort(i));
    QCOMPARE(lineTexts(*ui.Rich0), expected);

    // The emulator connects P5, P6 and P7.
    RawClient c[3];
    for (int i = 0; i < 3; ++i) {
        QVERIFY(c[i].connectTo(static_cast<quint16>(form->servedPort(i))));
        // Waiting for each client's line before the next one connects fixes the order of the log:
        // 3 start lines, then P5 as the 4th line, P6 as the 5th and P7 as the 6th.
        QTRY_COMPARE(lineTexts(*ui.Rich0).size(), 4 + i);
    }
    const auto lines = shownLines(*ui.Rich0);
    for (int i = 0; i < 3; ++i) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^\\[(\\d\\d:\\d\\d:\\d\\d)\\] connected: %1 (\\d+)$").arg(5 + i))
                .match(lines[3 + i].text);
        QVERIFY2(m.hasMatch(), qPrintable(lines[3 + i].text));
        QCOMPARE(m.captured(2).toUShort(), c[i].localPort());
        QCOMPARE(lines[3 + i].look, kBoldGreen);
    }
    QVERIFY(ui.CBox5->isChecked() && ui.CBox6->isChecked() && ui.CBox7->isChecked());
    QCOMPARE(c[0].poll(), QByteArray());   // nothing is sent before an image is loaded

    // The operator loads a 300-byte image through the dialog.
    const QByteArray rom = image(300);
    Operator op;
    op.path = writeRom(dir_, rom);
    // An empty path means that the file could not be written, and the operator would then cancel
    // the dialog, so it is ruled out here.
    QVERIFY(!op.path.isEmpty());
    QTest::mouseClick(ui.ButSend, Qt::LeftButton);
    QTRY_COMPARE(ui.statusLine->text(), kFileChosen);
    QTRY_COMPARE(c[0].poll(), bytes({0x5F, 0x57, 0x5F, 0x57, 0x5F, 0x57, 0x5F, 0x57, 0x4F}));
    QTRY_COMPARE(c[1].poll(), bytes({0x00}));
    QTRY_COMPARE(c[2].poll(), bytes({0x00, 0x00}));

    // The handshake: three acknowledgements, then the fourth brings the first header frame.
    const QByteArray pulse = bytes({0x60, 0x70});
    // The first acknowledgement brings 0x55 on P6 and three bytes on P5. It is waited for by
    // itself, so that 0x55 is known to be the answer to this one and not to a later one.
    QVERIFY(c[0].send(0));
    QTRY_COMPARE(c[1].poll().size(), 2);
    QCOMPARE(c[1].received().back(), char(0x55));
    QVERIFY(c[0].send(0));
    QVERIFY(c[0].send(0));
    // 9 bytes of initialisation, 3 for the first acknowledgement and 2 for each of the next two:
    // 16. After the nine, P5 therefore holds a single 0x70 and three pulses of 0x60, 0x70.
    QTRY_COMPARE(c[0].poll().size(), 9 + 3 + 2 + 2);
    QCOMPARE(c[0].received().mid(9), bytes({0x70}) + pulse + pulse + pulse);
    QVERIFY(c[0].send(0));
    // The two bytes already there, 0x00 and 0x55, and the 39 of the frame. On P5 each frame byte
    // comes with a two-byte pulse: 39 * 2 = 78.
    QTRY_COMPARE(c[1].poll().size(), 2 + 39);
    QTRY_COMPARE(c[0].poll().size(), 16 + 78);
    QCOMPARE(c[0].received().right(78), pulse.repeated(39));

    // Every 39 acknowledgements bring the next frame: 2 blocks of a header and 8 data frames.
    for (int frame = 1; frame < 18; ++frame) {
        // Checked at the start of each round: the status text must stay "chosen" until the last
        // frame has been acknowledged.
        QCOMPARE(ui.statusLine->text(), kFileChosen);
        QVERIFY(c[0].send(QByteArray(38, '\0')));
        QVERIFY(c[0].send(0));
        // 38 acknowledgements and one more make the 39 that release the next frame, sent in two
        // pieces because only their sum counts. After frame 17 the size is 2 + 39 * 18 = 704.
        QTRY_COMPARE(c[1].poll().size(), 2 + 39 * (frame + 1));
    }
    QCOMPARE(ui.statusLine->text(), kFileChosen);
    // The acknowledgements of the 18th and last frame. They bring the end of the transfer and no
    // further bytes, as the two sizes below show: 704 on P6 and 16 + 78 * 18 = 1420 on P5.
    QVERIFY(c[0].send(QByteArray(39, '\0')));
    QTRY_COMPARE(ui.statusLine->text(), kFileSent);
    QCOMPARE(c[1].poll().size(), 2 + 39 * 18);
    QCOMPARE(c[0].poll().size(), 16 + 78 * 18);

    // What P6 carried: the image, 32 bytes to a data frame, behind each block's header.
    const QByteArray p6 = c[1].received().mid(2);
    QByteArray carried;
    for (int frame = 0; frame < 18; ++frame) {
        // The two handshake bytes are already cut off, so frame n starts at 39 * n.
        const QByteArray f = p6.mid(39 * frame, 39);
        QCOMPARE(f.left(4), bytes({0x00, 0x00, 0x00, 0xE6}));
        // A block is nine frames, a header and eight of data, so frames 0 and 9 are the headers.
        // The count at offset 37 includes the block being sent: 2 in the first header, 1 in the
        // second.
        if (frame % 9 == 0) {
            QCOMPARE(quint8(f[35]), quint8(0x01));
            QCOMPARE(quint8(f[36]), quint8(2));               // BlockCount
            QCOMPARE(quint8(f[37]), quint8(2 - frame / 9));   // blocks still to go
        } else {
            // The data frames of a block are numbered from 0x80: remainder 1 gives 0x80 and
            // remainder 8 gives 0x87. Their 32 image bytes begin at offset 6.
            QCOMPARE(quint8(f[4]), quint8(0x80 + frame % 9 - 1));
            carried += f.mid(6, 32);
        }
    }
    // Two blocks of 8 * 32 bytes carry 512. The image fills the first 300, and the 212 left over
    // in the second block are sent as zeros.
    QCOMPARE(carried.left(300), rom);
    QCOMPARE(carried.mid(300), QByteArray(512 - 300, '\0'));

    // P6 drops: a red line, the indicator unticked.
    c[1].close();
    QTRY_VERIFY(!ui.CBox6->isChecked());
    const auto dropped = shownLines(*ui.Rich0).last();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] disconnected: 6$"))
                 .match(dropped.text).hasMatch(),
             qPrintable(dropped.text));
    QCOMPARE(dropped.look, kBoldRed);

    // Stop: the stop lines take the attributes of the last line, bold red.
    QTest::mouseClick(ui.ButStop, Qt::LeftButton);
    const auto stopped = shownLines(*ui.Rich0);
    // Three start lines, three connections and one disconnection make 7; Stop adds one line for
    // each server.
    QCOMPARE(stopped.size(), 7 + 3);
    for (int i = 0; i < 3; ++i) {
        // servedPort() still gives the port after the server has stopped, and the stop line shows
        // the same number.
        QCOMPARE(stopped[7 + i].text,
                 QStringLiteral("Server%1 Stop: %2").arg(5 + i).arg(form->servedPort(i)));
        QCOMPARE(stopped[7 + i].look, kBoldRed);
    }
    QVERIFY(ui.Edit5->isEnabled() && ui.Edit6->isEnabled() && ui.Edit7->isEnabled());
    // Closing a server raises no disconnect: the indicators keep their ticks.
    QVERIFY(ui.CBox5->isChecked() && ui.CBox7->isChecked());
    QCOMPARE(ui.statusLine->text(), kFileSent);
    QTRY_VERIFY(c[0].peerClosed());
    // The operator recorded no error box on the whole way from loading the image to Stop.
    QVERIFY(op.boxes.isEmpty());
}

void TestLvsMain::closingWithClientsConnected()
{
    auto form = startedForm();
    const test::FormControls ui(*form);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    RawClient c5, c7;
    QVERIFY(c5.connectTo(static_cast<quint16>(form->servedPort(0))));
    QVERIFY(c7.connectTo(static_cast<quint16>(form->servedPort(2))));
    QTRY_COMPARE(lineTexts(*ui.Rich0).size(), 5);
    const QStringList before = lineTexts(*ui.Rich0);

    QVERIFY(form->close());
    QVERIFY(!form->isVisible());
    for (int i = 0; i < 3; ++i) {
        bool active = true;
        ControllerThreadTestAccess::inspect(form->controller(), [&](Controller &c) { active = ControllerTestAccess::server(c, i).isActive(); });
        QVERIFY(!active);
    }
    QTRY_VERIFY(c5.peerClosed());
    QTRY_VERIFY(c7.peerClosed());
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(lineTexts(*ui.Rich0), before);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

// Makes the QApplication that the widgets need and runs the private slots in the order of their
// declaration. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_MAIN(TestLvsMain)
#include "tst_lvsmain.moc"
