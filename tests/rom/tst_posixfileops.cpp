/*
 * Checks PosixFileOps against what the real system does: regular files, symlinks, FIFOs and
 * devices, mostly in a temporary directory that init() renews before each test row. The data
 * functions name a kind of path, and the matching test builds that path and compares either the
 * answer or the text of the thrown Error. errorOf() turns a throw into a string, so success shows
 * up as an empty message. Tests that change the process itself, its descriptor limit or its user,
 * undo the change or make it in a child.
 */
#include "engine/error.h"
#include "rom/fileops.h"
#include "rom/posixfileops.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veclan;

namespace {

std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The message of the error `call` throws, empty when it throws none.
template <typename Call>
QString errorOf(Call call)
{
    // Only Error is caught; an exception of another type goes on to the test framework.
    try {
        call();
    } catch (const Error &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

class TestPosixFileOps : public QObject {
    Q_OBJECT
private slots:
    void init();

    void errorMessages_data();
    void errorMessages();
    void existingFile_data();
    void existingFile();
    void openErrors_data();
    void openErrors();
    void readsTheWholeFileThenReportsItsEnd();
    void openNeitherCreatesNorLocks();
    void openReturnsAtOnceOnFifo();
    void tooManyOpenFiles();
    void accessDenied();
    void closeOfBadDescriptor();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    QString path(const QString &name) const { return dir_->filePath(name); }

    // Replacing the pointer destroys the previous QTemporaryDir, which removes that row's files.
    std::unique_ptr<QTemporaryDir> dir_;
    PosixFileOps ops_;
};

void TestPosixFileOps::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

QString TestPosixFileOps::writeFile(const QString &name, const QByteArray &bytes)
{
    // The buffered bytes reach the file at the latest when f is destroyed on return, so callers
    // can open the path at once.
    QFile f(path(name));
    // QVERIFY returns without a value and cannot be used in a function that returns a QString,
    // hence qFatal.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(f.fileName()));
    return f.fileName();
}

void TestPosixFileOps::errorMessages_data()
{
    QTest::addColumn<int>("errnum");
    QTest::addColumn<QString>("message");
    QTest::newRow("ENOENT") << ENOENT << "File not found";
    QTest::newRow("ENOTDIR") << ENOTDIR << "Invalid filename";
    QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << "Invalid filename";
    QTest::newRow("ELOOP") << ELOOP << "Invalid filename";
    QTest::newRow("EMFILE") << EMFILE << "Too many open files";
    QTest::newRow("ENFILE") << ENFILE << "Too many open files";
    QTest::newRow("EACCES") << EACCES << "File access denied";
    QTest::newRow("EPERM") << EPERM << "File access denied";
    // From here on the errors have no text of their own and get their decimal errno instead, so
    // these rows rest on the Linux numbers 5, 28 and 9.
    QTest::newRow("EIO, one digit") << EIO << "I/O error 5";
    QTest::newRow("ENOSPC, two digits") << ENOSPC << "I/O error 28";
    QTest::newRow("EBADF") << EBADF << "I/O error 9";
}

void TestPosixFileOps::errorMessages()
{
    QFETCH(int, errnum);
    QFETCH(QString, message);
    // The text is checked both as returned and as carried by the thrown Error, so the two cannot
    // drift apart.
    QCOMPARE(QString::fromStdString(ioErrorMessage(errnum)), message);
    QCOMPARE(errorOf([&] { throwIoError(errnum); }), message);
}

void TestPosixFileOps::existingFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("exists");
    QTest::newRow("regular file") << "file" << true;
    QTest::newRow("empty regular file") << "empty" << true;
    QTest::newRow("symlink to a file") << "link to file" << true;
    QTest::newRow("missing") << "missing" << false;
    // No branch of existingFile() handles this kind, so the path stays the empty string.
    QTest::newRow("empty path") << "empty path" << false;
    QTest::newRow("directory") << "directory" << false;
    QTest::newRow("symlink to a directory") << "link to directory" << false;
    QTest::newRow("dangling symlink") << "dangling" << false;
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("/dev/zero") << "/dev/zero" << false;
    QTest::newRow("/dev/null") << "/dev/null" << false;
}

void TestPosixFileOps::existingFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, exists);
    QString p;
    if (kind == "file") {
        p = writeFile("a.rom", "abc");
    } else if (kind == "empty") {
        p = writeFile("a.rom", {});
    } else if (kind == "link to file") {
        p = path("link");
        QVERIFY(QFile::link(writeFile("a.rom", "abc"), p));
    } else if (kind == "missing") {
        p = path("missing");
    } else if (kind == "directory") {
        p = dir_->path();
    } else if (kind == "link to directory") {
        p = path("link");
        QVERIFY(QFile::link(dir_->path(), p));
    } else if (kind == "dangling") {
        p = path("link");
        // Creating a symlink does not look at its target, so this succeeds although "gone" does
        // not exist.
        QVERIFY(QFile::link(path("gone"), p));
    } else if (kind == "fifo") {
        p = path("pipe");
        QCOMPARE(::mkfifo(native(p).c_str(), 0600), 0);
    } else if (kind.startsWith("/dev/")) {
        p = kind;
    }
    QCOMPARE(ops_.isExistingFile(native(p)), exists);
}

void TestPosixFileOps::openErrors_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << "missing" << "File not found";
    QTest::newRow("a file used as a folder") << "file as folder" << "Invalid filename";
    QTest::newRow("name longer than the system allows") << "too long" << "Invalid filename";
    QTest::newRow("symlink loop") << "loop" << "Invalid filename";
}

void TestPosixFileOps::openErrors()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QString p;
    if (kind == "missing") {
        p = path("missing.rom");
    } else if (kind == "file as folder") {
        // a.rom is a regular file, so going through it to inner.rom gives ENOTDIR.
        p = writeFile("a.rom", "abc") + "/inner.rom";
    } else if (kind == "too long") {
        // 300 characters exceed the 255 bytes that common Linux file systems allow for one name.
        p = path(QString(300, 'x'));
    } else if (kind == "loop") {
        p = path("loop");
        // The link points at itself, so resolving it ends in ELOOP.
        QVERIFY(QFile::link(p, p));
    }
    QCOMPARE(errorOf([&] { ops_.open(native(p)); }), message);
}

void TestPosixFileOps::readsTheWholeFileThenReportsItsEnd()
{
    QByteArray bytes(1000, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    const int fd = ops_.open(native(writeFile("a.rom", bytes)));
    QCOMPARE(ops_.size(fd), std::int64_t(1000));

    // The buffer is larger than the file, so the second read is offered 600 bytes and gets the 400
    // that are left. The third still has room for 200, so its 0 means end of file and not an empty
    // request.
    std::array<std::uint8_t, 1200> buf{};
    QCOMPARE(ops_.read(fd, std::span(buf).first(600)), std::size_t(600));
    QCOMPARE(ops_.read(fd, std::span(buf).subspan(600)), std::size_t(400));
    QCOMPARE(ops_.read(fd, std::span(buf).subspan(1000)), std::size_t(0));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buf.data()), 1000), bytes);
    ops_.close(fd);
}

void TestPosixFileOps::openNeitherCreatesNorLocks()
{
    const QString missing = path("missing.rom");
    QCOMPARE(errorOf([&] { ops_.open(native(missing)); }), QString("File not found"));
    QVERIFY(!QFile::exists(missing));

    // Other programs may go on reading, writing and locking the file while it is open here.
    const QString file = writeFile("a.rom", "abc");
    const int fd = ops_.open(native(file));
    // O_RDONLY is 0 on Linux and cannot be tested as a bit; the access mode has to be masked out
    // and compared.
    QVERIFY((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY);
    QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // flock() locks belong to an open file description, so a second open is needed to meet a lock
    // held through fd, even within one process.
    const int other = ::open(native(file).c_str(), O_RDWR);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    // The keyword tells the struct from the function flock(). With l_start and l_len left at 0 the
    // range is the whole file.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    QCOMPARE(::fcntl(other, F_GETLK, &range), 0);
    QCOMPARE(int(range.l_type), int(F_UNLCK));
    ::close(other);
    ops_.close(fd);
}

void TestPosixFileOps::openReturnsAtOnceOnFifo()
{
    // Only a path that became a FIFO after the existence test gets here; with no writer a
    // blocking open would never return (and this test would time out).
    const QString p = path("pipe");
    QCOMPARE(::mkfifo(native(p).c_str(), 0600), 0);
    const int fd = ops_.open(native(p));
    std::array<std::uint8_t, 16> buf{};
    // Reading a FIFO that has no writer gives 0 bytes, the same as an end of file.
    QCOMPARE(ops_.read(fd, buf), std::size_t(0));
    ops_.close(fd);
}

void TestPosixFileOps::tooManyOpenFiles()
{
    const QString file = writeFile("a.rom", "abc");
    // Lower the limit to the lowest free descriptor, so the next open is one too many.
    const int lowestFree = ::dup(0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // The limit is one more than the highest descriptor allowed. With 0 to 2 in use, lowestFree is
    // 3, and a limit of 3 refuses descriptor 3. Only the soft limit changes, so raising it again
    // needs no privilege.
    tight.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The message is compared only after the limit is restored, because a failing QCOMPARE returns
    // at once and would leave later tests short of descriptors.
    const QString message = errorOf([&] { ops_.open(native(file)); });
    ::setrlimit(RLIMIT_NOFILE, &saved);
    QCOMPARE(message, QString("Too many open files"));
}

void TestPosixFileOps::accessDenied()
{
    const QString file = writeFile("secret.rom", "abc");
    // Read access for the owner alone is what shuts out the other user that the child becomes
    // below.
    QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    if (::geteuid() != 0) {
        QVERIFY(QFile::setPermissions(file, {}));
        QCOMPARE(errorOf([&] { ops_.open(native(file)); }), QString("File access denied"));
        return;
    }
    // Root reads every file; a child that has given up root does not.
    const std::string p = native(file);
    // The child must leave through _exit(): returning would run the rest of the tests twice, and a
    // normal exit would flush output buffers copied from the parent.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The group goes first, since a process that has given up root may no longer change it.
        // Exit code 2 means the switch failed, 1 a wrong message, 0 success.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const QString message = errorOf([&] { PosixFileOps().open(p); });
        ::_exit(message == "File access denied" ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this comes before WEXITSTATUS.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void TestPosixFileOps::closeOfBadDescriptor()
{
    // Opening and closing a file yields a number that was valid a moment ago and is closed now, so
    // each call below meets EBADF, which is 9.
    const int fd = ::open("/dev/null", O_RDONLY);
    QVERIFY(fd >= 0);
    ::close(fd);
    QCOMPARE(errorOf([&] { ops_.close(fd); }), QString("I/O error 9"));
    QCOMPARE(errorOf([&] { ops_.size(fd); }), QString("I/O error 9"));
    std::array<std::uint8_t, 4> buf{};
    QCOMPARE(errorOf([&] { ops_.read(fd, buf); }), QString("I/O error 9"));
}

// The tests need no application object. The .moc file has to be included because the Q_OBJECT
// class is defined in this source file.
QTEST_APPLESS_MAIN(TestPosixFileOps)
#include "tst_posixfileops.moc"
