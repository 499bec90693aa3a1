#include "app/commandline.h"
#include "app/headless.h"
#include "app/lvsmain.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Without a display the window cannot open: veclan then runs headless by itself.
bool displayAvailable()
{
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

bool headlessAsked(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--headless") == 0)
            return true;
    }
    return false;
}

int answer(const veclan::ParsedCommandLine &parsed)
{
    using Action = veclan::ParsedCommandLine::Action;
    switch (parsed.action) {
    case Action::Help:
        std::fputs(qPrintable(parsed.helpText), stdout);
        return 0;
    case Action::Version:
        std::printf("veclan %s\n", VECLAN_VERSION);
        return 0;
    default:
        std::fprintf(stderr, "veclan: %s\n%s", qPrintable(parsed.error), qPrintable(parsed.helpText));
        return 2;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // The kind of application has to be chosen before the command line can be parsed.
    const bool headless = headlessAsked(argc, argv) || !displayAvailable();
    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veclan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VECLAN_VERSION));

    veclan::ParsedCommandLine parsed = veclan::parseCommandLine(QCoreApplication::arguments());
    if (parsed.action != veclan::ParsedCommandLine::Action::Run)
        return answer(parsed);
    if (!headless)
        return veclan::runWindow(parsed.options);
    if (!parsed.options.headless)
        std::fputs("veclan: no display found, running headless (commands on standard input)\n", stderr);
    return veclan::runHeadless(parsed.options);
}
