// Disabled text that reads: the contrast ratio against known figures, then the instructions
// memo and a port edit built as the window builds them, on the style's light palette and on a
// dark one, measured in their palettes and in the pixels they paint.

#include "window/readablepalette.h"
#include "window/windowfonts.h"

#include <QImage>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QTest>

using namespace veclan;

namespace {

// A desktop with light text on dark grounds, its disabled text as dim as the light style's.
QPalette darkPalette()
{
    // The loop gives the three groups the same colours, and the Disabled entries after it override
    // the loop's. Set before it, they would be overwritten with white. Disabled text #5a5a5a on
    // #353535 comes to about 1.8:1.
    QPalette p;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, QColor(0x35, 0x35, 0x35));
        p.setColor(group, QPalette::Button, QColor(0x35, 0x35, 0x35));
        p.setColor(group, QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
        p.setColor(group, QPalette::Text, Qt::white);
        p.setColor(group, QPalette::WindowText, Qt::white);
    }
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x5a, 0x5a, 0x5a));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x5a, 0x5a, 0x5a));
    return p;
}

// The window's controls, disabled as the memo always is and an edit is while its server
// listens, on the window's button-face ground.
struct Controls {
    // The client is the parent of both controls, so it deletes them and they take up its palette.
    // The raw pointers are only for access.
    explicit Controls(bool dark)
    {
        if (dark)
            client.setPalette(darkPalette());
        // The role picks the button-face colour, and filling must be switched on for the client to
        // paint that colour itself.
        client.setBackgroundRole(QPalette::Button);
        client.setAutoFillBackground(true);
        client.resize(314, 482);
        memo = new QPlainTextEdit(&client);
        memo->setGeometry(0, 352, 313, 105);
        memo->setFont(tahomaFont());
        memo->setPlainText(QStringLiteral("1. Запустить эту программу.\n2. Запустить эмулятор Вектора \"ovix\"."));
        memo->setEnabled(false);
        edit = new QLineEdit(&client);
        edit->setGeometry(192, 0, 65, 24);
        edit->setFont(systemFont());
        edit->setText(QStringLiteral("30360"));
        edit->setEnabled(false);
    }

    // Any name but "memo" gives the edit, so a misspelt row name is not caught here. The cast is
    // needed because the two pointer types have no common type for the conditional.
    QWidget *control(const QString &name) const
    {
        return name == QLatin1String("memo") ? static_cast<QWidget *>(memo) : edit;
    }

    QWidget client;
    QPlainTextEdit *memo = nullptr;
    QLineEdit *edit = nullptr;
};

struct Painted {
    QColor ground;   // the commonest colour inside the frame
    QColor ink;      // the colour inside the frame that stands out most from it
};

// Counts the pixels of each colour in a grab of the widget, then takes the commonest as ground and
// the one with the highest contrast against it as ink. Pixels blended at the edges of letters lie
// between the two, so a fully inked pixel wins over them.
Painted painted(QWidget *widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Leaves out the border on every side, whose lines could otherwise pass for ink. At one pixel
    // per unit the 65 by 24 edit is measured over 59 by 18.
    constexpr int kFrame = 3;
    QMap<QRgb, int> counts;
    for (int y = kFrame; y < image.height() - kFrame; ++y)
        for (int x = kFrame; x < image.width() - kFrame; ++x)
            ++counts[image.pixel(x, y)];
    Painted p;
    int most = 0;
    // The map runs in key order and the comparison is strict, so of two equally common colours the
    // lower value is the ground.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            p.ground = QColor(it.key());
        }
    // Starts at 1:1, so a widget painted in a single colour returns its ground as its ink.
    p.ink = p.ground;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (contrastRatio(QColor(it.key()), p.ground) > contrastRatio(p.ink, p.ground))
            p.ink = QColor(it.key());
    return p;
}

// Words a failure as, for example, "#777777 on #ffffff: 4.48:1".
QString describe(const QColor &text, const QColor &ground)
{
    return QStringLiteral("%1 on %2: %3:1").arg(text.name(), ground.name()).arg(contrastRatio(text, ground), 0, 'f', 2);
}

} // namespace

class TestReadablePalette : public QObject {
    Q_OBJECT
private slots:
    void contrast_data();
    void contrast();
    void disabledTextReads_data();
    void disabledTextReads();
    void readableTextIsKept();
    void readsOnTheWorseGround_data();
    void readsOnTheWorseGround();
};

void TestReadablePalette::contrast_data()
{
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("ground");
    QTest::addColumn<double>("ratio");

    // By the WCAG formula, white has luminance 1 and black 0: (1 + 0.05) / (0 + 0.05) = 21. The
    // next row swaps the two, as the ratio must not depend on order.
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("white on black, the same") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("a colour on itself") << QColor(0x12, 0x80, 0xfe) << QColor(0x12, 0x80, 0xfe) << 1.0;
    // This grey and the next, one step lighter, fall on either side of 4.5:1, the WCAG minimum for
    // normal text.
    QTest::newRow("#767676 on white, just readable") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
    QTest::newRow("#777777 on white, just not") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
    QTest::newRow("pure red on white") << QColor(Qt::red) << QColor(Qt::white) << 4.00;
    QTest::newRow("the memo's old grey") << QColor(0xb8, 0xb8, 0xb8) << QColor(0xef, 0xef, 0xef) << 1.73;
    QTest::newRow("a port edit's old grey") << QColor(0xab, 0xab, 0xab) << QColor(0xef, 0xef, 0xef) << 2.00;
}

void TestReadablePalette::contrast()
{
    QFETCH(QColor, text);
    QFETCH(QColor, ground);
    QFETCH(double, ratio);
    // The figures are rounded to two places, so half a unit of the last place is allowed.
    QVERIFY2(qAbs(contrastRatio(text, ground) - ratio) < 0.005, qPrintable(describe(text, ground)));
}

void TestReadablePalette::disabledTextReads_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("dark");

    QTest::newRow("the instructions memo") << "memo" << false;
    QTest::newRow("a port edit") << "edit" << false;
    QTest::newRow("the instructions memo, dark desktop") << "memo" << true;
    QTest::newRow("a port edit, dark desktop") << "edit" << true;
}

void TestReadablePalette::disabledTextReads()
{
    QFETCH(QString, control);
    QFETCH(bool, dark);
    Controls controls(dark);
    QWidget *widget = controls.control(control);

    // As the style paints it, the text all but vanishes.
    const Painted before = painted(widget);
    // Shows that there is something to mend: were the style's own disabled text readable, the
    // checks after the change would prove little.
    QVERIFY2(contrastRatio(before.ink, before.ground) < kReadableContrast, qPrintable(describe(before.ink, before.ground)));

    widget->setPalette(readablePalette(*widget));
    const QPalette &p = widget->palette();
    const QColor text = p.color(QPalette::Disabled, QPalette::Text);
    // Which of the two grounds lies behind a disabled control is up to the style, so the text must
    // read on both.
    for (QPalette::ColorRole ground : {QPalette::Base, QPalette::Window}) {
        const QColor g = p.color(QPalette::Disabled, ground);
        QVERIFY2(contrastRatio(text, g) >= kReadableContrast, qPrintable(describe(text, g)));
    }
    // What is painted: the text's colour on one of those grounds.
    const Painted after = painted(widget);
    QVERIFY2(after.ground == p.color(QPalette::Disabled, QPalette::Base)
                 || after.ground == p.color(QPalette::Disabled, QPalette::Window),
             qPrintable(after.ground.name()));
    QVERIFY2(contrastRatio(after.ink, after.ground) >= kReadableContrast, qPrintable(describe(after.ink, after.ground)));
    // Leaves a little room for smoothed letters, whose strongest pixel may fall short of the pure
    // text colour.
    QVERIFY2(contrastRatio(after.ink, text) < 1.1, qPrintable(describe(after.ink, text)));

    // Still disabled to the eye: clearly apart from the enabled text.
    const QColor enabledText = p.color(QPalette::Active, QPalette::Text);
    // With white enabled text, at luminance 1, this keeps the disabled text at 0.65 or below: 1.05
    // / 0.70 = 1.5.
    QVERIFY2(contrastRatio(text, enabledText) >= 1.5, qPrintable(describe(text, enabledText)));
    // And to the hand: keys change nothing.
    const QString shown = control == QLatin1String("memo") ? controls.memo->toPlainText() : controls.edit->text();
    // Two characters typed and one deleted would still leave a difference, so Backspace cannot
    // hide keys that got through.
    QTest::keyClicks(widget, QStringLiteral("99"));
    QTest::keyClick(widget, Qt::Key_Backspace);
    QVERIFY(!widget->isEnabled());
    QCOMPARE(control == QLatin1String("memo") ? controls.memo->toPlainText() : controls.edit->text(), shown);
}

void TestReadablePalette::readableTextIsKept()
{
    QLineEdit edit;
    QPalette p = edit.palette();
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x40, 0x40, 0x40));
    edit.setPalette(p);
    // Compares the exact colour: text that already reads, about 10:1 on white, must come back
    // untouched and not merely readable.
    QCOMPARE(readablePalette(edit).color(QPalette::Disabled, QPalette::Text), QColor(0x40, 0x40, 0x40));
}

void TestReadablePalette::readsOnTheWorseGround_data()
{
    // Grounds of a style whose edits and windows differ: the text must read on the one it
    // stands out from least.
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("window");
    QTest::addColumn<QColor>("grey");
    QTest::newRow("white edits in a grey window") << QColor(Qt::white) << QColor(0xc8, 0xc8, 0xc8) << QColor(0x90, 0x90, 0x90);
    // The first row with its grounds swapped, which fails if only one of the two roles is
    // measured.
    QTest::newRow("grey edits in a white window") << QColor(0xc8, 0xc8, 0xc8) << QColor(Qt::white) << QColor(0x90, 0x90, 0x90);
    // #707070 has about 4.9:1 on white but only 3.0:1 on #c8c8c8, so the grey ground decides.
    QTest::newRow("readable on white only") << QColor(Qt::white) << QColor(0xc8, 0xc8, 0xc8) << QColor(0x70, 0x70, 0x70);
    // Here the text has to grow lighter: darkening it would only bring it closer to the black
    // ground.
    QTest::newRow("black edits in a dark window") << QColor(Qt::black) << QColor(0x48, 0x48, 0x48) << QColor(0x60, 0x60, 0x60);
}

void TestReadablePalette::readsOnTheWorseGround()
{
    QFETCH(QColor, base);
    QFETCH(QColor, window);
    QFETCH(QColor, grey);
    QLineEdit edit;
    QPalette p = edit.palette();
    // Only the Disabled group is changed, so colours read from another group would give the wrong
    // grounds.
    p.setColor(QPalette::Disabled, QPalette::Base, base);
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Text, grey);
    edit.setPalette(p);
    const QColor text = readablePalette(edit).color(QPalette::Disabled, QPalette::Text);
    for (const QColor &ground : {base, window})
        QVERIFY2(contrastRatio(text, ground) >= kReadableContrast, qPrintable(describe(text, ground)));
}

// Supplies main() with the application object that widgets need. The include after it brings in
// the meta-object code of a Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(TestReadablePalette)
#include "tst_readablepalette.moc"
