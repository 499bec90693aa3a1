// The yardstick for veclan's windowed start-up and memory: a QApplication showing an empty
// QMainWindow, with the one QTcpServer that lets the benchmark see when it is up. With --text
// the window holds a QTextEdit with a few lines, a reference for what drawing text costs
// (fonts, shaping, rich text) apart from anything veclan does.
//
// Usage: bench_bareqt_window PORT [--text]

#include <QApplication>
#include <QMainWindow>
#include <QTcpServer>
#include <QTextEdit>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    if (argc > 2 && QByteArray(argv[2]) == "--text") {
        auto *text = new QTextEdit(&window);
        text->setPlainText(QStringLiteral("Server5 start Ok: 30360\nServer6 start Ok: 30361\n"
                                          "Server7 start Ok: 30362"));
        window.setCentralWidget(text);
    }
    QTcpServer server;
    // Listening before the window is shown, as veclan's servers open in its create handler.
    if (argc < 2 || !server.listen(QHostAddress::LocalHost, static_cast<quint16>(QByteArray(argv[1]).toUInt())))
        return 1;
    window.show();
    return app.exec();
}
