// The yardstick for veclan's headless start-up and memory: a QCoreApplication with one
// QTcpServer listening.
//
// Usage: bench_bareqt_server PORT

#include <QCoreApplication>
#include <QTcpServer>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTcpServer server;
    if (argc < 2 || !server.listen(QHostAddress::LocalHost, static_cast<quint16>(QByteArray(argv[1]).toUInt())))
        return 1;
    return app.exec();
}
