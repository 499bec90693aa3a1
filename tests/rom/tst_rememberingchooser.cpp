// The remembered file name of OpenDialog, whichever way a choice comes: from the dialog, or as a
// path given in its stead (the command line, a drop, a typed command, a rebuilt image).

#include "rom/filechooser.h"
#include "rom/rememberingchooser.h"

#include <QTest>

using namespace veclan;

namespace {

const QString kCancelled = QStringLiteral("<cancelled>");

// "x" is one choice of x, "" a cancel.
std::optional<QString> answerOf(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Answers with what the step queued; notes the name shown in each dialog's name box.
class NotingDialog : public FileChooser {
public:
    std::optional<QString> ask(const QString &shownName) override
    {
        shown.append(shownName);
        return answerOf(answers.isEmpty() ? QString() : answers.takeFirst());
    }

    QStringList answers;
    QStringList shown;
};

} // namespace

class TestRememberingChooser : public QObject {
    Q_OBJECT
private slots:
    void rememberedName_data();
    void rememberedName();
};

void TestRememberingChooser::rememberedName_data()
{
    // Steps: "dialog:x" asks the dialog, which answers x (nothing: cancelled); "ahead:x" gives x
    // ahead of the dialog, then asks; "clear" is the loader's emptying of the name.
    QTest::addColumn<bool>("withDialog");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("answers");   // what each choice gave
    QTest::addColumn<QStringList>("shown");     // what each dialog showed in its name box
    QTest::addColumn<QString>("name");          // remembered at the end

    QTest::newRow("a choice is shown by the next dialog")
        << true << QStringList{"dialog:a.rom", "dialog:"} << QStringList{"a.rom", kCancelled}
        << QStringList{"", "a.rom"} << "a.rom";
    QTest::newRow("cancels keep the name")
        << true << QStringList{"dialog:a.rom", "dialog:", "dialog:"}
        << QStringList{"a.rom", kCancelled, kCancelled} << QStringList{"", "a.rom", "a.rom"} << "a.rom";
    QTest::newRow("a later choice replaces it")
        << true << QStringList{"dialog:a.rom", "dialog:b.rom", "dialog:"}
        << QStringList{"a.rom", "b.rom", kCancelled} << QStringList{"", "a.rom", "b.rom"} << "b.rom";
    QTest::newRow("the loader empties it")
        << true << QStringList{"dialog:a.rom", "clear", "dialog:"} << QStringList{"a.rom", kCancelled}
        << QStringList{"", ""} << "";
    QTest::newRow("a path ahead is remembered as a choice, without a dialog")
        << true << QStringList{"ahead:b.rom", "dialog:"} << QStringList{"b.rom", kCancelled}
        << QStringList{"b.rom"} << "b.rom";
    QTest::newRow("a path ahead replaces the dialog's choice")
        << true << QStringList{"dialog:a.rom", "ahead:b.rom", "dialog:"}
        << QStringList{"a.rom", "b.rom", kCancelled} << QStringList{"", "b.rom"} << "b.rom";
    QTest::newRow("a cancel ahead keeps the name and opens no dialog")
        << true << QStringList{"dialog:a.rom", "ahead:", "dialog:"}
        << QStringList{"a.rom", kCancelled, kCancelled} << QStringList{"", "a.rom"} << "a.rom";
    QTest::newRow("a path ahead answers one choice only")
        << true << QStringList{"ahead:b.rom", "dialog:c.rom"} << QStringList{"b.rom", "c.rom"}
        << QStringList{"b.rom"} << "c.rom";
    QTest::newRow("the later of two paths ahead wins")
        << true << QStringList{"ahead:b.rom", "ahead:c.rom", "dialog:"} << QStringList{"b.rom", "c.rom", kCancelled}
        << QStringList{"c.rom"} << "c.rom";
    QTest::newRow("the loader empties a name given ahead")
        << true << QStringList{"ahead:b.rom", "clear", "dialog:"} << QStringList{"b.rom", kCancelled}
        << QStringList{""} << "";
    QTest::newRow("no dialog: a choice not given ahead is a cancel")
        << false << QStringList{"ahead:b.rom", "dialog:c.rom"} << QStringList{"b.rom", kCancelled}
        << QStringList{} << "b.rom";
    QTest::newRow("no dialog: the loader empties it")
        << false << QStringList{"ahead:b.rom", "clear", "dialog:c.rom"} << QStringList{"b.rom", kCancelled}
        << QStringList{} << "";
}

void TestRememberingChooser::rememberedName()
{
    QFETCH(bool, withDialog);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, shown);
    QFETCH(QString, name);

    NotingDialog dialog;
    RememberingChooser chooser;
    QStringList given;
    for (const QString &step : steps) {
        if (step == QLatin1String("clear")) {
            chooser.clearFileName();
            continue;
        }
        const QString path = step.section(u':', 1);
        std::optional<QString> answer;
        if (step.startsWith(QLatin1String("ahead:"))) {
            answer = answerOf(path);
        } else {
            dialog.answers.append(path);
            // As "Open File" asks: the dialog, when there is one, shown the remembered name.
            if (withDialog)
                answer = dialog.ask(chooser.fileName());
        }
        given.append(chooser.choose(answer).value_or(kCancelled));
    }
    QCOMPARE(given, answers);
    QCOMPARE(dialog.shown, shown);
    QCOMPARE(chooser.fileName(), name);
}

QTEST_APPLESS_MAIN(TestRememberingChooser)
#include "tst_rememberingchooser.moc"
