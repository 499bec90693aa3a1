// A desktop finds the entry of a running window, and with it the name and icon to show and the
// launcher to group it under, by the desktop file name (the app id on Wayland) and by the
// entry's StartupWMClass, which must equal the class in the window's WM_CLASS on X11. The
// window module sets both as it starts; they are read while its window is open and checked
// against the entry that is installed.

#include "frontend/commandline.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <dlfcn.h>

namespace {

QString entryValue(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QByteArray prefix = key.toUtf8() + '=';
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()));
    }
    return {};
}

struct Identity {
    QString desktopFileName;
    QString applicationName;
    bool windowShown = false;
};
Identity seen;

// Runs as the module's application starts: once its event loop runs, the window is up.
void lookOnceRunning()
{
    QTimer::singleShot(0, [] {
        seen.desktopFileName = QGuiApplication::desktopFileName();
        seen.applicationName = QCoreApplication::applicationName();
        const QWindowList windows = QGuiApplication::topLevelWindows();
        seen.windowShown = std::any_of(windows.begin(), windows.end(),
                                       [](const QWindow *w) { return w->isVisible(); });
        QCoreApplication::exit(0);
    });
}

} // namespace

class TestDesktopIdentity : public QObject {
    Q_OBJECT
private slots:
    void windowNamesItsEntry();
};

void TestDesktopIdentity::windowNamesItsEntry()
{
    void *module = ::dlopen(VECLAN_WINDOW_MODULE, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(module, ::dlerror());
    using WindowMain = int (*)(int, char **, const veclan::Options &);
    const auto windowMain = reinterpret_cast<WindowMain>(::dlsym(module, "veclan_window_main"));
    QVERIFY(windowMain);
    qAddPreRoutine(lookOnceRunning);
    char program[] = "veclan";
    char ports[] = "--ports=0,0,0";
    char listen[] = "--listen=127.0.0.1";
    char *argv[] = {program, ports, listen, nullptr};
    // The program reads its command line once and hands the module the options.
    const veclan::ParsedCommandLine parsed = veclan::parseCommandLine({program, ports, listen});
    QCOMPARE(windowMain(3, argv, parsed.options), 0);
    QVERIFY(seen.windowShown);

    const QFileInfo entry(QStringLiteral(VECLAN_DESKTOP_ENTRY));
    QCOMPARE(seen.desktopFileName + QStringLiteral(".desktop"), entry.fileName());
    // Qt's X11 platform names a window's class after the application name (WM_CLASS holds the
    // program's file name and the class).
    QCOMPARE(entryValue(entry.filePath(), QStringLiteral("StartupWMClass")), seen.applicationName);
}

QTEST_APPLESS_MAIN(TestDesktopIdentity)
#include "tst_desktopidentity.moc"
