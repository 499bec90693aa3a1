// The watcher behind --watch on real files in a folder of their own: a rebuilt image is reported
// once, after it has settled, however the build writes it; what does not change the file itself
// is not reported at all.

#include "frontend/romwatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

using namespace veclan;

namespace {

constexpr int kSettleMs = 250;

bool writeFile(const QString &path, qint64 size, char fill, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(QByteArray(size, fill)) == size;
}

// A build step against the watched file, or beside it.
class Folder {
public:
    Folder() : image(dir.filePath(QStringLiteral("game.rom"))) {}

    QString other(const char *name) const { return dir.filePath(QLatin1String(name)); }

    // The new image in place, in `steps` writes that follow each other more quickly than the
    // watcher's quiet period, though together they take longer.
    bool writeInSteps(qint64 size, int steps)
    {
        if (!writeFile(image, 0, 0))
            return false;
        for (int i = 0; i < steps; ++i) {
            QTest::qWait(kSettleMs / 5);
            if (!writeFile(image, size / steps, char('a' + i), QIODevice::Append))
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
    RomWatcher watcher(nullptr, kSettleMs);
    int reports = 0;
    connect(&watcher, &RomWatcher::settled, this, [&] { ++reports; });
    watcher.watch(folder.image);
    // The change comes a while after the watch begins, as a build comes after a load.
    QTest::qWait(kSettleMs / 3);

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
    QTest::qWait(2 * kSettleMs);
    QCOMPARE(reports, 0);
    // Still watching: a real change after it is reported.
    QVERIFY(writeFile(folder.image, 301, 'y'));
    QTRY_COMPARE_WITH_TIMEOUT(reports, 1, 5000);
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
    RomWatcher watcher(nullptr, kSettleMs);
    QList<qint64> reportedSizes;   // the image's size when each report came
    connect(&watcher, &RomWatcher::settled, this, [&](const QString &path) {
        QCOMPARE(path, QFileInfo(folder.image).absoluteFilePath());
        reportedSizes.append(QFileInfo(path).size());
    });
    watcher.watch(folder.image);
    // The builds come a while after the watch begins, as they come after a load.
    QTest::qWait(kSettleMs / 3);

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
            QTest::qWait(2 * kSettleMs);
            QVERIFY(writeFile(folder.image, size, 'n'));
        }
        expected.append(size);
        QTRY_COMPARE_WITH_TIMEOUT(reportedSizes.size(), expected.size(), 5000);
        // Long enough for a second report of the same build to show; that none does is the
        // thing shown.
        QTest::qWait(kSettleMs * 3 / 2);
        QCOMPARE(reportedSizes, expected);
    }
}

QTEST_GUILESS_MAIN(TestRomWatcher)
#include "tst_romwatcher.moc"
