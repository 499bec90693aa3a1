// OpenDialog as the operator meets it: Qt's own dialog with the ROM filter first and chosen, then
// archives and any file, each listing its own files; typed names that do not exist accepted, the
// remembered name shown in the name box of the next dialog.

#include "rom/rememberingchooser.h"
#include "window/qtfilechooser.h"
#include "modaldriver.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QDir>
#include <QSettings>
#include <QTest>

using namespace veclan;
using veclan::test::ModalDriver;

namespace {

// Copies of one dialog's settings, taken while it is open, so a test can compare them after ask()
// has returned. The defaults of nonNative, mode and accept differ from what dialogSettings()
// expects, so an entry left unfilled would fail there.
struct SeenDialog {
    bool nonNative = false;
    QFileDialog::FileMode mode = QFileDialog::Directory;
    QFileDialog::AcceptMode accept = QFileDialog::AcceptSave;
    QStringList filters;
    QString selectedFilter;
    QString nameBox;
    QString defaultSuffix;
};

// Answers each dialog in turn: a path typed into its name box, or a cancel (no path).
class DialogScript {
public:
    // The callback holds this, so the script must stay where it was built, and it must exist
    // before the call that opens a dialog, since ask() returns only after the dialog has closed.
    explicit DialogScript(QList<std::optional<QString>> answers)
        : answers_(std::move(answers)),
          driver_([this](QWidget *modal) { answer(modal); })
    {
    }

    // One entry for each file dialog, in opening order, taken before the answer is typed: nameBox
    // is what the dialog came up with.
    QList<SeenDialog> seen;

private:
    void answer(QWidget *modal)
    {
        // Other modal widgets are left alone and use up no answer.
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return;
        auto *nameBox = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        seen.append({dialog->testOption(QFileDialog::DontUseNativeDialog), dialog->fileMode(),
                     dialog->acceptMode(), dialog->nameFilters(), dialog->selectedNameFilter(),
                     nameBox ? nameBox->text() : QStringLiteral("<no name box>"),
                     dialog->defaultSuffix()});
        // Once the answers run out, a further dialog is cancelled instead of blocking the test. It
        // still adds to seen, so a size check shows it.
        const std::optional<QString> next = answers_.isEmpty() ? std::nullopt : answers_.takeFirst();
        if (next && nameBox) {
            // Put in as a whole: typed key by key, the completer's popup would take the Return.
            nameBox->setText(*next);
            QTest::keyClick(nameBox, Qt::Key_Return);
        } else {
            dialog->reject();
        }
    }

    // Declared before driver_, so it is built first and destroyed last: the callback never reads a
    // list that is gone.
    QList<std::optional<QString>> answers_;
    ModalDriver driver_;
};

// The names the dialog's list shows, sorted.
QStringList listedNames(QFileDialog *dialog)
{
    // Without the list view, the placeholder returned matches no expected list, so the comparison
    // fails.
    auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
    if (!view)
        return {QStringLiteral("<no list>")};
    QStringList names;
    // The root index stands for the open folder. Rows counted without it would come from the top
    // of the model.
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
        names << view->model()->index(row, 0, root).data().toString();
    // The sort is case-sensitive, capitals first: GAME2.ROM comes before demo.zip. Expected lists
    // must be written in that order.
    names.sort();
    return names;
}

} // namespace

class TestQtFileChooser : public QObject {
    Q_OBJECT

private slots:
    void dialogSettings();
    void filterListsItsFiles_data();
    void filterListsItsFiles();
    void typedNameThatDoesNotExistIsChosen();
    void existingFileGivesItsPath();
    void cancelKeepsTheRememberedName();
    void clearedNameGivesAnEmptyNameBox();
    void dialogMemoryStaysOutOfTheUsersSettings();

private:
    // Shared by the tests that use it, and files made in it stay until the test object goes, so
    // nothing-here.rom must not be created by any of them.
    QTemporaryDir dir_;
};

void TestQtFileChooser::dialogSettings()
{
    QWidget window;
    QtFileChooser dialog(&window);
    RememberingChooser chooser;
    // One full round: the remembered name goes into ask(), and the result goes through the
    // chooser, which keeps a chosen name for the next round.
    const auto choose = [&] { return chooser.choose(dialog.ask(chooser.fileName())); };
    DialogScript script({std::nullopt});
    QCOMPARE(choose(), std::nullopt);
    // A failed comparison leaves the test here, before seen[0] is read from an empty list.
    QCOMPARE(script.seen.size(), 1);
    const SeenDialog &d = script.seen[0];
    QVERIFY(d.nonNative);
    QCOMPARE(d.mode, QFileDialog::AnyFile);
    QCOMPARE(d.accept, QFileDialog::AcceptOpen);
    const QStringList filters{"All Files (*.rom)", "Archives (*.zip *.7z *.tar.gz *.tgz)", "Any file (*)"};
    QCOMPARE(d.filters, filters);
    QCOMPARE(d.selectedFilter, filters.front());
    QCOMPARE(d.nameBox, QString());
    // With no default suffix, Qt leaves a name typed without an extension as it is.
    QCOMPARE(d.defaultSuffix, QString());
}

void TestQtFileChooser::filterListsItsFiles_data()
{
    // Column names and types must match the QFETCH calls in filterListsItsFiles().
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("ROM images, in any case") << "All Files (*.rom)" << QStringList{"GAME2.ROM", "game.rom"};
    QTest::newRow("archives of every kind the loader opens")
        << "Archives (*.zip *.7z *.tar.gz *.tgz)"
        << QStringList{"DEMO2.ZIP", "demo.zip", "old.tgz", "pack.7z", "src.tar.gz"};
    // Of the nine files, two match the ROM filter and five the archives; notes.txt and image.bin
    // appear only here.
    QTest::newRow("any file")
        << "Any file (*)"
        << QStringList{"DEMO2.ZIP", "GAME2.ROM", "demo.zip", "game.rom", "image.bin", "notes.txt", "old.tgz",
                       "pack.7z", "src.tar.gz"};
}

void TestQtFileChooser::filterListsItsFiles()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, listed);

    // A new folder for each row, so the list holds these nine files and nothing left by another
    // test.
    QTemporaryDir dir;
    for (const char *name : {"game.rom", "GAME2.ROM", "demo.zip", "DEMO2.ZIP", "pack.7z", "src.tar.gz", "old.tgz",
                             "notes.txt", "image.bin"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QWidget window;
    QtFileChooser dialog(&window);
    // A cancelled dialog and one that never opened could both give nullopt; this flag tells them
    // apart.
    bool answered = false;
    ModalDriver driver([&](QWidget *modal) {
        auto *fileDialog = qobject_cast<QFileDialog *>(modal);
        if (!fileDialog)
            return;
        answered = true;
        fileDialog->selectNameFilter(filter);
        // The folder is read in the background: the list fills in while the dialog is open.
        QTRY_COMPARE(listedNames(fileDialog), listed);
        fileDialog->reject();
    });
    // Opening with a name in the folder opens the folder.
    QCOMPARE(dialog.ask(dir.filePath("x.rom")), std::nullopt);
    QVERIFY(answered);
}

void TestQtFileChooser::typedNameThatDoesNotExistIsChosen()
{
    QWidget window;
    QtFileChooser dialog(&window);
    RememberingChooser chooser;
    const auto choose = [&] { return chooser.choose(dialog.ask(chooser.fileName())); };
    // filePath() only builds the path; no file is created.
    const QString missing = dir_.filePath("nothing-here.rom");
    DialogScript script({missing, std::nullopt});

    QCOMPARE(choose(), std::optional<QString>(missing));
    QCOMPARE(chooser.fileName(), missing);
    // The next dialog shows the remembered name in its name box.
    QCOMPARE(choose(), std::nullopt);
    QCOMPARE(script.seen.size(), 2);
    // The box shows the name without its folder.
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
    RememberingChooser chooser;
    const auto choose = [&] { return chooser.choose(dialog.ask(chooser.fileName())); };
    DialogScript script({path});
    QCOMPARE(choose(), std::optional<QString>(path));
}

void TestQtFileChooser::cancelKeepsTheRememberedName()
{
    QWidget window;
    QtFileChooser dialog(&window);
    RememberingChooser chooser;
    const auto choose = [&] { return chooser.choose(dialog.ask(chooser.fileName())); };
    const QString first = dir_.filePath("first.rom");
    // One choice, then two cancels: the third dialog shows that the name outlived the first
    // cancel.
    DialogScript script({first, std::nullopt, std::nullopt});
    QVERIFY(choose());
    QCOMPARE(choose(), std::nullopt);
    QCOMPARE(chooser.fileName(), first);
    QCOMPARE(choose(), std::nullopt);
    QCOMPARE(script.seen[2].nameBox, QStringLiteral("first.rom"));
}

void TestQtFileChooser::clearedNameGivesAnEmptyNameBox()
{
    QWidget window;
    QtFileChooser dialog(&window);
    RememberingChooser chooser;
    const auto choose = [&] { return chooser.choose(dialog.ask(chooser.fileName())); };
    DialogScript script({dir_.filePath("x.rom"), std::nullopt});
    QVERIFY(choose());
    // The same dialog object is used again, so the empty box shows that the name comes from the
    // chooser through ask().
    chooser.clearFileName();
    QCOMPARE(choose(), std::nullopt);
    QCOMPARE(script.seen[1].nameBox, QString());
}

// Qt's dialog keeps its last folder in QtProject.conf, in the configuration folder that the test
// run gives, never in the user's own.
void TestQtFileChooser::dialogMemoryStaysOutOfTheUsersSettings()
{
    // An unset variable reads as empty. The prefix in the last check would then be just "/", which
    // any absolute path matches.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY2(!config.isEmpty(), "the tests run without a configuration folder of their own");
    QVERIFY2(!config.startsWith(QDir::homePath() + QStringLiteral("/.config")), qPrintable(config));
    // Only the file name is asked for; nothing is read from or written to the settings.
    const QSettings dialogMemory(QSettings::UserScope, QStringLiteral("QtProject"));
    // The added slash keeps out sibling folders: for /tmp/a, a file under /tmp/ab does not pass.
    QVERIFY2(dialogMemory.fileName().startsWith(config + u'/'), qPrintable(dialogMemory.fileName()));
}

// Supplies the application object that widgets need, then runs the private slots. The moc output
// is included below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestQtFileChooser)
#include "tst_qtfilechooser.moc"
