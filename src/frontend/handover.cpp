#include "frontend/handover.h"

#include "net/porttext.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace veclan {

namespace {

// What the launch sends: the path and a line end; what the program answers once it has it.
constexpr char kAnswer[] = "ok\n";
// A path longer than this is no path, and its sender is dropped.
constexpr qsizetype kMaxLine = 64 * 1024;
// Bounds on the waits of a launch, long before the program answers on a loaded machine.
constexpr int kConnectMs = 2000;
constexpr int kAnswerMs = 10000;

// The user's own runtime folder where there is one; the folder for temporary files otherwise.
QString runtimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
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
}

QString HandOver::pointName(const std::array<QString, 3> &portTexts)
{
    QStringList ports;
    for (const QString &text : portTexts) {
        quint16 port = 0;
        try {
            // As the servers will read it.
            port = static_cast<quint16>(portTextToInt(text));
        } catch (const std::exception &) {
        }
        if (port == 0)
            return {};
        ports << QString::number(port);
    }
    return QDir(runtimeFolder()).filePath(QStringLiteral("veclan-%1-%2").arg(::getuid()).arg(ports.join(u'-')));
}

HandOver::Outcome HandOver::claim(const Options &options)
{
    const QString name = pointName(options.portTexts);
    if (name.isEmpty())
        return Outcome::Serving;
    const QString path = options.rom.isEmpty() ? QString() : QFileInfo(options.rom).absoluteFilePath();
    // Twice: should another launch open the point between our try and our listen, hand to it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (handTo(name, path)) {
        case Handing::Taken:
            return Outcome::HandedOver;
        case Handing::NoAnswer:
            std::fprintf(stderr, "veclan: the veclan serving these ports does not answer (%s)\n",
                         qPrintable(name));
            return Outcome::Failed;
        case Handing::NobodyThere:
            // The socket file of a program that crashed.
            QLocalServer::removeServer(name);
            break;
        case Handing::NoPoint:
            break;
        case Handing::Foreign:
            std::fprintf(stderr, "veclan: %s belongs to another user; running on our own\n",
                         qPrintable(name));
            return Outcome::Serving;
        }
        if (server_.listen(name))
            return Outcome::Serving;
    }
    std::fprintf(stderr, "veclan: no hand-over point for these ports: %s\n", qPrintable(server_.errorString()));
    return Outcome::Serving;
}

HandOver::Handing HandOver::handTo(const QString &name, const QString &path)
{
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
    socket.write(path.toUtf8() + '\n');
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(kAnswerMs))
        answer += socket.readAll();
    return answer == kAnswer ? Handing::Taken : Handing::NoAnswer;
}

void HandOver::accept()
{
    while (QLocalSocket *socket = server_.nextPendingConnection()) {
        if (!sameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxLine)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine();
            if (line.size() > kMaxLine) {
                socket->abort();
                return;
            }
            const QString path = QString::fromUtf8(line.chopped(1));
            // The launch may end as soon as it has the answer; the load comes after, so that an
            // error box it opens keeps nobody waiting.
            socket->write(kAnswer);
            socket->disconnectFromServer();
            emit received(path);
        });
    }
}

} // namespace veclan
