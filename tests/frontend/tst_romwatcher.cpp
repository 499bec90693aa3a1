// The watcher behind --watch on real files in a folder of their own: a rebuilt image is reported
// once, after it has settled, however the build writes it; what does not change the file itself
// is not reported at all. The file system's notices are real; the quiet period runs on a clock
// the test moves once the notices of what it did have come.

#include "frontend/romwatcher.h"
#include "support/drivenclock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

using namespace veclan;
using veclan::test::DrivenClock;

namespace {

constexpr int kSettleMs = 250;

bool writeFile(const QString &path, qint64 size, char fill, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(QByteArray(size, fill)) == size;
}

// A build step against the watched file, or beside it, and the time it takes on the clock.
class Folder {
public:
    Folder() : image(dir.filePath(QStringLiteral("game.rom")))
    {
        marks_.addPath(dir.path());
        QObject::connect(&marks_, &QFileSystemWatcher::directoryChanged, [this] { ++notices_; });
    }

    QString other(const char *name) const { return dir.filePath(QLatin1String(name)); }

    // Waits until the file system's notices of everything done in the folder so far have reached
    // the watcher, then moves the clock on by ms. A mark made in the folder shows it: the notices
    // of one folder come in the order of the changes, to every watcher of it at once. The mark
    // is one more change beside the image, which the watcher must pass over anyway.
    bool wait(int ms)
    {
        const int before = notices_;
        if (!writeFile(dir.filePath(QStringLiteral("mark%1").arg(++marksMade_)), 1, 'm'))
            return false;
        const QDeadlineTimer deadline(5000);
        while (notices_ == before && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The watcher's notices were there to be read when the mark's were.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        clock.advance(ms);
        return notices_ != before;
    }

    // The new image in place, in `steps` writes that follow each other more quickly than the
    // watcher's quiet period, though together they take longer.
    bool writeInSteps(qint64 size, int steps)
    {
        if (!writeFile(image, 0, 0))
            return false;
        for (int i = 0; i < steps; ++i) {
            if (!wait(kSettleMs / 5) || !writeFile(image, size / steps, char('a' + i), QIODevice::Append))
                return false;
        }
        return true;
    }

    // The new image written beside the old one, then renamed over it.
    bool renameOver(qint64 size)
    {
        const QString next = other("game.rom.new");
        return writeFile(next, size, 'r') && std::rename(QFile::encodeName(next), QFile::encodeName(image)) == 0;
    }

    QTemporaryDir dir;
    const QString image;
    DrivenClock clock;

private:
    QFileSystemWatcher marks_;
    int notices_ = 0;
    int marksMade_ = 0;
};

} // namespace

class TestRomWatcher : public QObject {
    Q_OBJECT
private slots:
    void unrelatedChangesAreNotReported_data();
    void unrelatedChangesAreNotReported();
    void eachRebuildIsReportedOnceWhenWhole_data();
    void eachRebuildIsReportedOnceWhenWhole();
};

void TestRomWatcher::unrelatedChangesAreNotReported_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("another file made in the folder") << "create";
    QTest::newRow("another file removed") << "remove";
    QTest::newRow("another file renamed over a third") << "rename";
    QTest::newRow("a folder made beside it") << "mkdir";
    QTest::newRow("the image's mode changed") << "chmod";
    QTest::newRow("the image's times set to what they were") << "times";
    QTest::newRow("the image read") << "read";
}

void TestRomWatcher::unrelatedChangesAreNotReported()
{
    QFETCH(QString, change);
    Folder folder;
    QVERIFY(writeFile(folder.image, 300, 'x'));
    QVERIFY(writeFile(folder.other("b.txt"), 10, 'b'));
    QVERIFY(writeFile(folder.other("c.txt"), 10, 'c'));
    RomWatcher watcher(nullptr, kSettleMs, folder.clock);
    int reports = 0;
    connect(&watcher, &RomWatcher::settled, this, [&] { ++reports; });
    watcher.watch(folder.image);
    // The change comes a while after the watch begins, as a build comes after a load.
    QVERIFY(folder.wait(kSettleMs / 3));

    const QByteArray image = QFile::encodeName(folder.image);
    struct stat before = {};
    QCOMPARE(::stat(image.constData(), &before), 0);
    if (change == QLatin1String("create")) {
        QVERIFY(writeFile(folder.other("new.o"), 100, 'n'));
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(folder.other("b.txt")));
    } else if (change == QLatin1String("rename")) {
        QCOMPARE(std::rename(QFile::encodeName(folder.other("b.txt")), QFile::encodeName(folder.other("c.txt"))), 0);
    } else if (change == QLatin1String("mkdir")) {
        QVERIFY(QDir(folder.dir.path()).mkdir(QStringLiteral("obj")));
    } else if (change == QLatin1String("chmod")) {
        QCOMPARE(::chmod(image.constData(), 0600), 0);
    } else if (change == QLatin1String("times")) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, image.constData(), times, 0), 0);
    } else {
        QFile file(folder.image);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().size(), 300);
    }
    struct stat after = {};
    QCOMPARE(::stat(image.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // No report is the thing shown: twice the quiet period for one to come.
    QVERIFY(folder.wait(2 * kSettleMs));
    QCOMPARE(reports, 0);
    // Still watching: a real change after it is reported.
    QVERIFY(writeFile(folder.image, 301, 'y'));
    QVERIFY(folder.wait(kSettleMs));
    QCOMPARE(reports, 1);
}

void TestRomWatcher::eachRebuildIsReportedOnceWhenWhole_data()
{
    // Each build step in turn: "write" in one go, "steps" in several writes, "rename" over the
    // old file, "remove" and write anew after a while.
    QTest::addColumn<QStringList>("builds");
    QTest::newRow("written in place") << QStringList{"write"};
    QTest::newRow("written in steps") << QStringList{"steps"};
    QTest::newRow("written in steps, twice") << QStringList{"steps", "steps"};
    QTest::newRow("renamed over it") << QStringList{"rename"};
    QTest::newRow("renamed over it, then written in place") << QStringList{"rename", "write"};
    QTest::newRow("renamed over it, then written in steps") << QStringList{"rename", "steps"};
    QTest::newRow("renamed over it twice") << QStringList{"rename", "rename"};
    QTest::newRow("removed, written anew after a while, then written in place")
        << QStringList{"remove", "write"};
    QTest::newRow("written in steps, then renamed over it") << QStringList{"steps", "rename"};
}

void TestRomWatcher::eachRebuildIsReportedOnceWhenWhole()
{
    QFETCH(QStringList, builds);
    Folder folder;
    QVERIFY(writeFile(folder.image, 100, 'x'));
    RomWatcher watcher(nullptr, kSettleMs, folder.clock);
    QList<qint64> reportedSizes;   // the image's size when each report came
    connect(&watcher, &RomWatcher::settled, this, [&](const QString &path) {
        QCOMPARE(path, QFileInfo(folder.image).absoluteFilePath());
        reportedSizes.append(QFileInfo(path).size());
    });
    watcher.watch(folder.image);
    // The builds come a while after the watch begins, as they come after a load.
    QVERIFY(folder.wait(kSettleMs / 3));

    QList<qint64> expected;
    for (const QString &build : builds) {
        // A new size for each build, so that each whole image tells itself apart.
        const qint64 size = 800 + 80 * expected.size();
        if (build == QLatin1String("write")) {
            QVERIFY(writeFile(folder.image, size, 'w'));
        } else if (build == QLatin1String("steps")) {
            QVERIFY(folder.writeInSteps(size, 8));
        } else if (build == QLatin1String("rename")) {
            QVERIFY(folder.renameOver(size));
        } else {
            QVERIFY(QFile::remove(folder.image));
            // The while without the file is part of the build.
            QVERIFY(folder.wait(2 * kSettleMs));
            QVERIFY(writeFile(folder.image, size, 'n'));
        }
        expected.append(size);
        QVERIFY(folder.wait(kSettleMs));
        QCOMPARE(reportedSizes.size(), expected.size());
        // Long enough for a second report of the same build to show; that none does is the
        // thing shown.
        QVERIFY(folder.wait(kSettleMs * 3 / 2));
        QCOMPARE(reportedSizes, expected);
    }
}

QTEST_GUILESS_MAIN(TestRomWatcher)
#include "tst_romwatcher.moc"
