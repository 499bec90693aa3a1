#include "app/displaycheck.h"
#include "frontend/frontend.h"
#include "frontend/translations.h"
#include "headless/headless.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QStringList>

#include <csignal>
#include <cstdio>

namespace {

using WindowMain = int (*)(int, char **, const veclan::Options &);

// The window module lies beside the program in the build, and in its own folder of the
// libraries once installed. Asked while an application object stands: it knows the program's
// folder.
QStringList windowModulePaths()
{
    const QString folder = QCoreApplication::applicationDirPath() + u'/';
    return {folder + QStringLiteral(VECLAN_WINDOW_MODULE), folder + QStringLiteral(VECLAN_WINDOW_MODULE_INSTALLED)};
}

WindowMain loadWindowModule(const QStringList &paths)
{
    QString problem;
    for (const QString &path : paths) {
        QLibrary module(path);
        // Every symbol at once, so that a module that cannot be completed fails here and not in
        // the middle of the window; and loaded for good, since its code runs to the end.
        module.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
        if (const auto windowMain = reinterpret_cast<WindowMain>(module.resolve("veclan_window_main")))
            return windowMain;
        problem = module.errorString();
    }
    std::fprintf(stderr, "veclan: %s\n",
                 qPrintable(QCoreApplication::translate("Main", "cannot load the window (%1); running headless").arg(problem)));
    return nullptr;
}

int headlessMain(int argc, char *argv[], const veclan::Options &options)
{
    QCoreApplication app(argc, argv);
    veclan::nameApplication();
    veclan::speakUsersLanguage();
    return veclan::runHeadless(options);
}

} // namespace

int main(int argc, char *argv[])
{
    // A reader of standard output that goes away (`| head`), or a peer that closes a socket as
    // it is written to, must not end a transfer: the write fails with EPIPE instead, and the
    // front end drops the lines. First, so that it holds for the window module too.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList modulePaths;
    std::optional<veclan::Options> options;
    {
        // The one reading of the command line: --help, --version and a bad command line are
        // answered here, before anything asks for a display, and the window module is given
        // the options as read.
        QCoreApplication app(argc, argv);
        int status = 0;
        options = veclan::startFrontEnd(&status);
        if (!options)
            return status;
        if (options->headless)
            return veclan::runHeadless(*options);
        const veclan::DisplayCheck display = veclan::DisplayCheck::run();
        if (!display.usable) {
            std::fprintf(stderr, "veclan: %s\n",
                         qPrintable(QCoreApplication::translate("Main", "%1, running headless (commands on standard input)")
                                        .arg(QString::fromStdString(display.problem))));
            return veclan::runHeadless(*options);
        }
        modulePaths = windowModulePaths();
    }
    if (const WindowMain windowMain = loadWindowModule(modulePaths))
        return windowMain(argc, argv, *options);
    return headlessMain(argc, argv, *options);
}
