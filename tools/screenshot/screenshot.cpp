// Renders the controller window twice: as it opens, and after a 300-byte image has gone out to
// three local clients that answer like the emulator. The real window, on whatever platform the
// caller chose (the offscreen one makes it work without a display).
//
// Usage: veclan-screenshot OUTPUT_DIR   (writes start.png and after-load.png)

#include "window/hintpanel.h"
#include "window/lvsmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <cstdio>
#include <functional>

using namespace veclan;

namespace {

// Runs the event loop until done() holds; false when the deadline passed first.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The default port if nothing holds it, so the picture shows the usual numbers.
QString portText(int defaultPort)
{
    QTcpServer probe;
    if (probe.listen(QHostAddress::AnyIPv4, static_cast<quint16>(defaultPort)))
        return QString::number(defaultPort);
    return QStringLiteral("0");
}

bool save(QWidget &window, const QString &path)
{
    QCoreApplication::processEvents();
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A control of the window by the name its definition gives it.
template <typename T>
T *control(const QWidget &form, const char *name)
{
    return form.findChild<T *>(QLatin1String(name));
}

// Answers the file dialog, once it is up, with the given path.
void answerDialog(const QString &path)
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, path] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
            name->setText(path);
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(name, &enter);
        }
        timer->deleteLater();
    });
    timer->start(10);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: veclan-screenshot OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral(".")))
        return 1;

    TLvs_Form form;
    control<QLineEdit>(form, "Edit5")->setText(portText(30360));
    control<QLineEdit>(form, "Edit6")->setText(portText(30361));
    control<QLineEdit>(form, "Edit7")->setText(portText(30362));
    form.FormCreate();
    form.show();
    if (!save(form, out.filePath(QStringLiteral("start.png"))))
        return 1;

    // The emulator's three connections.
    std::array<QTcpSocket, 3> ports;
    const std::array<QCheckBox *, 3> ticks{control<QCheckBox>(form, "CBox5"), control<QCheckBox>(form, "CBox6"),
                                           control<QCheckBox>(form, "CBox7")};
    for (int i = 0; i < 3; ++i) {
        ports[i].connectToHost(QHostAddress::LocalHost, static_cast<quint16>(form.servedPort(i)));
        if (!waitFor([&] { return ticks[0]->isChecked() + ticks[1]->isChecked() + ticks[2]->isChecked() > i; }))
            return 1;
    }

    QTemporaryDir dir;
    const QString rom = dir.filePath(QStringLiteral("demo.rom"));
    QFile file(rom);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    for (int i = 0; i < 300; ++i)
        file.putChar(static_cast<char>(i * 7));
    file.close();
    answerDialog(rom);
    QPushButton *openFile = control<QPushButton>(form, "ButSend");
    openFile->click();

    // 3 handshake acknowledgements, then 39 for each of the 18 frames of two blocks, and one
    // that starts the first block.
    ports[0].write(QByteArray(3 + 1 + 18 * 39, '\0'));
    if (!waitFor([&] { return control<QLabel>(form, "statusLine")->text() == QStringLiteral("Файл отправлен."); }))
        return 1;

    // The pointer resting on "Open File", as after the click.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), openFile->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(openFile, &enter);
    if (!save(form, out.filePath(QStringLiteral("after-load.png"))))
        return 1;

    bool canClose = true;
    form.FormCloseQuery(canClose);
    return 0;
}
