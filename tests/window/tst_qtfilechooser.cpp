// OpenDialog as the operator meets it: Qt's own dialog with the one ROM filter, typed names that
// do not exist accepted, the remembered name shown in the name box of the next dialog.

#include "rom/rememberingchooser.h"
#include "window/qtfilechooser.h"
#include "modaldriver.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace veclan;
using veclan::test::ModalDriver;

namespace {

struct SeenDialog {
    bool nonNative = false;
    QFileDialog::FileMode mode = QFileDialog::Directory;
    QFileDialog::AcceptMode accept = QFileDialog::AcceptSave;
    QStringList filters;
    QString nameBox;
    QString defaultSuffix;
};

// Answers each dialog in turn: a path typed into its name box, or a cancel (no path).
class DialogScript {
public:
    explicit DialogScript(QList<std::optional<QString>> answers)
        : answers_(std::move(answers)),
          driver_([this](QWidget *modal) { answer(modal); })
    {
    }

    QList<SeenDialog> seen;

private:
    void answer(QWidget *modal)
    {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return;
        auto *nameBox = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        seen.append({dialog->testOption(QFileDialog::DontUseNativeDialog), dialog->fileMode(),
                     dialog->acceptMode(), dialog->nameFilters(),
                     nameBox ? nameBox->text() : QStringLiteral("<no name box>"),
                     dialog->defaultSuffix()});
        const std::optional<QString> next = answers_.isEmpty() ? std::nullopt : answers_.takeFirst();
        if (next && nameBox) {
            // Put in as a whole: typed key by key, the completer's popup would take the Return.
            nameBox->setText(*next);
            QTest::keyClick(nameBox, Qt::Key_Return);
        } else {
            dialog->reject();
        }
    }

    QList<std::optional<QString>> answers_;
    ModalDriver driver_;
};

} // namespace

class TestQtFileChooser : public QObject {
    Q_OBJECT

private slots:
    void dialogSettings();
    void typedNameThatDoesNotExistIsChosen();
    void existingFileGivesItsPath();
    void cancelKeepsTheRememberedName();
    void clearedNameGivesAnEmptyNameBox();

private:
    QTemporaryDir dir_;
};

void TestQtFileChooser::dialogSettings()
{
    QWidget window;
    QtFileChooser dialog(&window);
    RememberingChooser chooser(&dialog);
    DialogScript script({std::nullopt});
    QCOMPARE(chooser.choose(), std::nullopt);
    QCOMPARE(script.seen.size(), 1);
    const SeenDialog &d = script.seen[0];
    QVERIFY(d.nonNative);
    QCOMPARE(d.mode, QFileDialog::AnyFile);
    QCOMPARE(d.accept, QFileDialog::AcceptOpen);
    QCOMPARE(d.filters, QStringList{"All Files (*.rom)"});
    QCOMPARE(d.nameBox, QString());
    QCOMPARE(d.defaultSuffix, QString());
}

void TestQtFileChooser::typedNameThatDoesNotExistIsChosen()
{
    QWidget window;
    QtFileChooser dialog(&window);
    RememberingChooser chooser(&dialog);
    const QString missing = dir_.filePath("nothing-here.rom");
    DialogScript script({missing, std::nullopt});

    QCOMPARE(chooser.choose(), std::optional<QString>(missing));
    QCOMPARE(chooser.fileName(), missing);
    // The next dialog shows the remembered name in its name box.
    QCOMPARE(chooser.choose(), std::nullopt);
    QCOMPARE(script.seen.size(), 2);
    QCOMPARE(script.seen[1].nameBox, QStringLiteral("nothing-here.rom"));
}

void TestQtFileChooser::existingFileGivesItsPath()
{
    const QString path = dir_.filePath("game.rom");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\x01\x02", 2);
    file.close();

    QWidget window;
    QtFileChooser dialog(&window);
    RememberingChooser chooser(&dialog);
    DialogScript script({path});
    QCOMPARE(chooser.choose(), std::optional<QString>(path));
}

void TestQtFileChooser::cancelKeepsTheRememberedName()
{
    QWidget window;
    QtFileChooser dialog(&window);
    RememberingChooser chooser(&dialog);
    const QString first = dir_.filePath("first.rom");
    DialogScript script({first, std::nullopt, std::nullopt});
    QVERIFY(chooser.choose());
    QCOMPARE(chooser.choose(), std::nullopt);
    QCOMPARE(chooser.fileName(), first);
    QCOMPARE(chooser.choose(), std::nullopt);
    QCOMPARE(script.seen[2].nameBox, QStringLiteral("first.rom"));
}

void TestQtFileChooser::clearedNameGivesAnEmptyNameBox()
{
    QWidget window;
    QtFileChooser dialog(&window);
    RememberingChooser chooser(&dialog);
    DialogScript script({dir_.filePath("x.rom"), std::nullopt});
    QVERIFY(chooser.choose());
    chooser.clearFileName();
    QCOMPARE(chooser.choose(), std::nullopt);
    QCOMPARE(script.seen[1].nameBox, QString());
}

QTEST_MAIN(TestQtFileChooser)
#include "tst_qtfilechooser.moc"
