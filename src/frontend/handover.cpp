#include "frontend/handover.h"

#include "frontend/controltext.h"
#include "frontend/launchoptions.h"
#include "frontend/reasontext.h"
#include "core/controllerthread.h"
#include "core/porttext.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veclan {

namespace {

// What the program answers: nothing to load, the image loaded, or why not (the reason follows).
constexpr char kNothing[] = "ok\n";
constexpr char kLoaded[] = "loaded\n";
constexpr char kNotLoaded[] = "not loaded: ";
// Bounds on the waits of a launch: a program that has not answered by then is stuck, or no
// veclan at all, and the launch runs on its own rather than wait on it. The answer comes after
// the load, which a search through an archive may hold for half a second.
constexpr int kConnectMs = 2000;
constexpr int kAnswerMs = 5000;
// How long a launch waits for another one that is starting on the same ports to open its point:
// a start takes milliseconds, a window's some more.
constexpr int kLockMs = 10000;
constexpr int kLockPollMs = 10;

// The bytes of a path, or of a reason, in one line: every byte but letters, digits and "-._~/"
// as %XX.
QByteArray lineOf(const QByteArray &bytes)
{
    return bytes.toPercentEncoding("/") + '\n';
}

// The folder of the points: the user's runtime folder, or one of the user's own among the
// temporary files, as tmux and ssh-agent keep theirs. Empty when $TMPDIR names no folder.
QString pointFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime;
    const QString temporary = QDir::tempPath();
    return temporary.isEmpty() ? QString() : QDir(temporary).filePath(QStringLiteral("veclan-%1").arg(::getuid()));
}

// Why the folder is no place for points (for "the folder X …"), or empty when only this user
// can reach it. lstat, so that a link to somewhere else does not pass for the folder.
QString folderProblem(const QString &folder)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return QCoreApplication::translate("HandOver", "cannot be used: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(st.st_mode))
        return QCoreApplication::translate("HandOver", "is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return QCoreApplication::translate("HandOver", "is not a folder");
    if (st.st_uid != ::getuid())
        return QCoreApplication::translate("HandOver", "belongs to another user");
    if ((st.st_mode & 077) != 0)
        return QCoreApplication::translate("HandOver", "is open to other users (mode %1)").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

// Makes the folder of the points when it is the one among the temporary files (the runtime
// folder is the session's to make), then checks it.
QString preparedFolderProblem(const QString &folder)
{
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);   // may be there
    return folderProblem(folder);
}

enum class PointFile { None, Ours, Foreign, NotASocket };

// What stands at the point's name, without following a link.
PointFile pointFile(const QString &name)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(name).constData(), &st) != 0)
        return PointFile::None;
    if (!S_ISSOCK(st.st_mode))
        return PointFile::NotASocket;
    return st.st_uid == ::getuid() ? PointFile::Ours : PointFile::Foreign;
}

// Whether the process at the other end of a connected local socket runs as this user.
bool sameUser(qintptr descriptor)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
        && peer.uid == ::getuid();
}

} // namespace

HandOver::HandOver(QObject *parent) : QObject(parent)
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &HandOver::accept);
    // The events of one Start or Stop come together: the point moves once, after them.
}

HandOver::~HandOver()
{
    unlockLaunches();
}

HandOver::Ports HandOver::portsOf(const std::array<QString, 3> &portTexts)
{
    Ports ports{};
    for (std::size_t i = 0; i < 3; ++i) {
        try {
            // As the servers will read it.
            ports[i] = static_cast<quint16>(portTextToInt(portTexts[i]));
        } catch (const std::exception &) {
        }
    }
    return ports;
}

QString HandOver::pointName(const std::array<QString, 3> &portTexts)
{
    const Ports ports = portsOf(portTexts);
    if (std::find(ports.cbegin(), ports.cend(), 0) != ports.cend())
        return {};
    return servedPointName(ports);
}

QString HandOver::servedPointName(const Ports &ports)
{
    const QString folder = pointFolder();
    if (ports == Ports{} || folder.isEmpty())
        return {};
    QStringList numbers;
    for (int port : ports)
        numbers << QString::number(port);
    return QDir(folder).filePath(QStringLiteral("veclan-%1-%2").arg(::getuid()).arg(numbers.join(u'-')));
}

bool HandOver::folderUsable(const QString &folder)
{
    if (folder_ == Folder::Unchecked) {
        if (folder.isEmpty()) {
            folder_ = Folder::Unusable;
            sayOnStandardError(QCoreApplication::translate("HandOver", "no hand-over point for these ports: the folder for temporary files, %1, "
                                              "does not exist; running on our own")
                                   .arg(qEnvironmentVariable("TMPDIR")));
            return false;
        }
        const QString problem = preparedFolderProblem(folder);
        folder_ = problem.isEmpty() ? Folder::Usable : Folder::Unusable;
        if (!problem.isEmpty())
            sayOnStandardError(QCoreApplication::translate("HandOver", "no hand-over point for these ports: the folder %1 %2; running on our own")
                    .arg(folder, problem));
    }
    return folder_ == Folder::Usable;
}

HandOver::Outcome HandOver::claim(const Options &options)
{
    const Ports wanted = portsOf(options.portTexts);
    if (wanted == Ports{} || !folderUsable(pointFolder()))
        return Outcome::Serving;
    const QString name = pointName(options.portTexts);
    if (!name.isEmpty() && !lockLaunches(pointFolder())) {
        sayOnStandardError(QCoreApplication::translate("HandOver", "another veclan is starting on these ports and has not opened them within %1 s")
                               .arg(kLockMs / 1000));
        return Outcome::Failed;
    }
    // Which options cannot go over matters only when a veclan serves these ports, and finding
    // out reads the system's tables of sockets, milliseconds on a busy host: only then. Under
    // the lock, a veclan that is starting has its point by now.
    const bool served = !name.isEmpty() && QFileInfo::exists(name);
    const QStringList kept = options.once || !served ? QStringList() : optionsNotTakenOver(options, wanted);
    std::optional<QString> path;
    if (!options.once && kept.isEmpty())
        path = options.rom.isEmpty() ? QString() : QFileInfo(options.rom).absoluteFilePath();
    QString reason;
    switch (name.isEmpty() ? Handing::NoPoint : handTo(name, path, &reason)) {
    case Handing::Taken:
        tellOfHandOver(options.rom, wanted);
        return Outcome::HandedOver;
    case Handing::NotLoaded:
        sayOnStandardError(QCoreApplication::translate("HandOver", "the veclan serving these ports did not load %1: %2").arg(*path, reason));
        return Outcome::Failed;
    case Handing::Held:
        sayOnStandardError(options.once ? QCoreApplication::translate("HandOver", "ports in use by another veclan") : notTakenOverLine(kept, wanted));
        return Outcome::Failed;
    case Handing::NoAnswer:
        leftAlone_ = name;
        sayOnStandardError(QCoreApplication::translate("HandOver", "the veclan serving these ports does not answer (%1); running on our own").arg(name));
        return Outcome::Serving;
    case Handing::NobodyThere:
        // The socket file of a program of ours that crashed.
        QLocalServer::removeServer(name);
        break;
    case Handing::NoPoint:
        break;
    case Handing::Foreign:
        leftAlone_ = name;
        sayOnStandardError(QCoreApplication::translate("HandOver", "%1 belongs to another user; running on our own").arg(name));
        return Outcome::Serving;
    case Handing::NotASocket:
        leftAlone_ = name;
        sayOnStandardError(QCoreApplication::translate("HandOver", "%1 is not a socket; running on our own").arg(name));
        return Outcome::Serving;
    }
    tellOfPartlyServedPorts(wanted);
    return Outcome::Serving;
}

// The points of the folder are looked through for a veclan that serves some of the wanted ports
// in other company: the launch cannot hand over to it, and its servers will not open on them.
void HandOver::tellOfPartlyServedPorts(const Ports &wanted)
{
    const QDir folder(pointFolder());
    const QString prefix = QStringLiteral("veclan-%1-").arg(::getuid());
    const QByteArray prefixBytes = QFile::encodeName(prefix);
    QList<int> shared;
    // The names alone, read as they stand in the folder: the points of programs that were
    // killed stay there, and a launch must not look at each of them more closely than that.
    DIR *dir = ::opendir(QFile::encodeName(folder.path()).constData());
    if (!dir)
        return;
    QStringList names;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, prefixBytes.constData(), static_cast<std::size_t>(prefixBytes.size())) == 0)
            names << QFile::decodeName(entry->d_name);
    }
    ::closedir(dir);
    for (const QString &entry : std::as_const(names)) {
        const QStringList numbers = entry.mid(prefix.size()).split(u'-');
        if (numbers.size() != 3)
            continue;
        QList<int> common;
        for (const QString &number : numbers) {
            bool ok = false;
            const int port = number.toInt(&ok);
            if (ok && port != 0 && std::find(wanted.cbegin(), wanted.cend(), port) != wanted.cend())
                common << port;
        }
        if (common.isEmpty())
            continue;
        const QString name = folder.filePath(entry);
        const Handing handing = handTo(name, std::nullopt);
        if (handing == Handing::NobodyThere)
            QLocalServer::removeServer(name);
        if (handing == Handing::Held)
            shared << common;
    }
    if (shared.isEmpty())
        return;
    std::sort(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
    QStringList ports;
    for (int port : shared)
        ports << QString::number(port);
    sayOnStandardError(QCoreApplication::translate("HandOver", "another veclan serves %1 of these ports, not all three as given; running on our own")
            .arg(ports.join(QStringLiteral(", "))));
}

// The lock is a file of the folder, which only its user can reach, held with flock: the system
// lets it go when the process ends, crashed or killed too.
bool HandOver::lockLaunches(const QString &folder)
{
    if (lock_ >= 0)
        return true;
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("veclan-%1.lock").arg(::getuid())));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;   // no lock to be had: launch as without one
    QElapsedTimer waited;
    waited.start();
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            return true;
        }
        if (waited.elapsed() >= kLockMs) {
            ::close(fd);
            return false;
        }
        QThread::msleep(kLockPollMs);
    }
    lock_ = fd;
    return true;
}

void HandOver::unlockLaunches()
{
    if (lock_ < 0)
        return;
    ::close(lock_);
    lock_ = -1;
}

void HandOver::follow(const ControllerThread &controller)
{
    connect(&controller, &ControllerThread::serversSettled, this, [this, &controller] {
        Ports ports{};
        for (int i = 0; i < 3; ++i)
            ports[static_cast<std::size_t>(i)] = controller.serving(i) ? controller.servedPort(i) : 0;
        takePoint(servedPointName(ports));
        // The first outcome of the servers is in, and the point open if they all are: a launch
        // that waited for this one may look now.
        unlockLaunches();
    });
    connect(&controller, &ControllerThread::imageLoaded, this,
            [this](quint64 load) { tellOutcome(load, kLoaded); });
    // The reason goes to the launch's standard error, for a person: in the user's language.
    connect(&controller, &ControllerThread::imageRefused, this, [this](quint64 load, const Reason &reason) {
        tellOutcome(load, kNotLoaded + lineOf(reasonText(reason).toUtf8()));
    });
}

void HandOver::tellOutcome(quint64 load, const QByteArray &line)
{
    const auto it = waiting_.find(load);
    if (it == waiting_.end())
        return;
    const QPointer<QLocalSocket> socket = it->second;
    waiting_.erase(it);
    // A launch that gave up waiting has gone already.
    if (socket)
        answer(socket, line);
}

void HandOver::takePoint(const QString &wanted)
{
    if (server_.isListening() && server_.fullServerName() == wanted)
        return;
    // Closing removes the socket file.
    server_.close();
    if (wanted.isEmpty() || wanted == leftAlone_ || !folderUsable(QFileInfo(wanted).path()))
        return;
    if (server_.listen(wanted))
        return;
    // A socket file in the way: that of a program of ours that crashed is replaced.
    if (pointFile(wanted) == PointFile::Ours && handTo(wanted, std::nullopt) == Handing::NobodyThere) {
        QLocalServer::removeServer(wanted);
        if (server_.listen(wanted))
            return;
    }
    sayOnStandardError(QCoreApplication::translate("HandOver", "no hand-over point for these ports: %1").arg(server_.errorString()));
}

HandOver::Handing HandOver::handTo(const QString &name, const std::optional<QString> &path, QString *reason)
{
    switch (pointFile(name)) {
    case PointFile::None:
        return Handing::NoPoint;
    case PointFile::Foreign:
        return Handing::Foreign;
    case PointFile::NotASocket:
        return Handing::NotASocket;
    case PointFile::Ours:
        break;
    }
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kConnectMs)) {
        const QLocalSocket::LocalSocketError error = socket.error();
        return error == QLocalSocket::ConnectionRefusedError ? Handing::NobodyThere
             : error == QLocalSocket::ServerNotFoundError    ? Handing::NoPoint
                                                              : Handing::NoAnswer;
    }
    if (!sameUser(socket.socketDescriptor()))
        return Handing::Foreign;
    if (!path)
        return Handing::Held;
    socket.write(lineOf(QFile::encodeName(*path)));
    // The answer is one line, of a reason at most as long as a line of ours.
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() <= kMaxLine && socket.waitForReadyRead(kAnswerMs))
        answer += socket.readAll();
    if (answer == (path->isEmpty() ? kNothing : kLoaded))
        return Handing::Taken;
    if (!path->isEmpty() && answer.startsWith(kNotLoaded) && answer.endsWith('\n')) {
        if (reason)
            *reason = QString::fromUtf8(QByteArray::fromPercentEncoding(answer.mid(qsizetype(sizeof kNotLoaded) - 1).chopped(1)));
        return Handing::NotLoaded;
    }
    return Handing::NoAnswer;
}

void HandOver::accept()
{
    while (QLocalSocket *socket = server_.nextPendingConnection()) {
        // Connections that are still served, or on their way out, this one among them.
        const auto open = server_.findChildren<QLocalSocket *>(Qt::FindDirectChildrenOnly).size();
        if (open > kMaxClients || !sameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        serve(socket);
    }
}

void HandOver::serve(QLocalSocket *socket)
{
    const auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A launch sends its line at once: one that sends none, or no line end, is not held.
    auto *patience = new QTimer(socket);
    patience->setSingleShot(true);
    connect(patience, &QTimer::timeout, socket, drop);
    patience->start(kClientMs);
    // Room for one line and one byte more, which tells that the line is too long.
    socket->setReadBufferSize(kMaxLine + 1);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, patience, drop] {
        if (!socket->canReadLine()) {
            // kMaxLine bytes and still no line end: the line, with its end, is over the bound.
            if (socket->bytesAvailable() >= kMaxLine)
                drop();
            return;
        }
        const QByteArray line = socket->readLine(kMaxLine + 1);
        if (line.size() > kMaxLine || !line.endsWith('\n')) {
            drop();
            return;
        }
        // One line a connection: whatever follows it is not read. The launch waits for the
        // load from now on, however long the load takes.
        disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
        patience->stop();
        const QString path = QFile::decodeName(QByteArray::fromPercentEncoding(line.chopped(1)));
        if (!take_) {
            answer(socket, path.isEmpty() ? kNothing : kLoaded);
            emit received(path);
            return;
        }
        const quint64 load = take_(path);
        if (load == 0)
            answer(socket, kNothing);
        else
            waiting_.insert_or_assign(load, QPointer<QLocalSocket>(socket));
        emit received(path);
    });
}

void HandOver::answer(QLocalSocket *socket, const QByteArray &line)
{
    // Written out now: the socket would write it only once the event loop has the next event
    // behind it, and the launch may end as soon as it has the answer.
    socket->write(line);
    socket->flush();
    socket->disconnectFromServer();
}

} // namespace veclan
