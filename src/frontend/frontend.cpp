/*
 * Turns the command line into options to run with, or into a printed answer and an exit status.
 * The language is set before parsing and before the translated hint is looked up, so that hint can
 * appear in it.
 */
#include "frontend/frontend.h"

#include "frontend/translations.h"

#include <QCoreApplication>

#include <cstdio>

namespace veclan {

void nameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("veclan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VECLAN_VERSION));
}

std::optional<Options> startFrontEnd(int *status)
{
    nameApplication();
    speakUsersLanguage();
    const ParsedCommandLine parsed = parseCommandLine(QCoreApplication::arguments());
    using Action = ParsedCommandLine::Action;
    // *status is written only in the three cases that end the program; after Run it holds whatever
    // the caller put there.
    switch (parsed.action) {
    case Action::Run:
        return parsed.options;
    case Action::Help:
        // Help was asked for, so it goes to standard output; errors go to standard error.
        std::fputs(qPrintable(parsed.helpText), stdout);
        *status = 0;
        break;
    case Action::Version:
        std::printf("veclan %s\n", VECLAN_VERSION);
        *status = 0;
        break;
    case Action::Error:
        // One line and where to look, as GNU programs answer a bad command line.
        std::fprintf(stderr, "veclan: %s\n%s\n", qPrintable(parsed.error),
                     qPrintable(QCoreApplication::translate("CommandLine", "Try 'veclan --help'.")));
        *status = 2;
        break;
    }
    return std::nullopt;
}

} // namespace veclan
