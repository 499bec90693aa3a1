/*
 * Turns the argument list into one result whose action tells the caller what to do: show the help
 * or the version, report an error, or go on with the options. Nothing here prints or ends the
 * program. The checks run in a fixed order and each returns early: the parser's own errors, help,
 * version, then the values, which two helpers check and store. Texts are translated during the
 * call, so a translator has to be installed before it to have an effect.
 */
#include "frontend/commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace veclan {

namespace {

// Each returns an error line, empty when the value was taken.
QString parsePorts(const QString &text, Options &options)
{
    // Empty parts are kept and counted: "1,,3" gives three parts and passes with an empty middle
    // text, while "1,2" gives two and is refused.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return QCoreApplication::translate("CommandLine", "--ports takes three texts separated by commas, as in 30360,30361,30362");
    // Any text is accepted here: a text that is no number fails at Start, as a typed one does.
    for (int i = 0; i < 3; ++i)
        options.portTexts[static_cast<std::size_t>(i)] = parts[i];
    return {};
}

QString parseListen(const QString &text, Options &options)
{
    QHostAddress address;
    // Parsed by setAddress, "::" would become the IPv6 wildcard, which Qt binds for IPv6 only; Any
    // takes both families, so this text is caught first.
    if (text == QLatin1String("::"))
        address = QHostAddress(QHostAddress::Any);   // IPv6 and IPv4
    else if (!address.setAddress(text))
        return QCoreApplication::translate("CommandLine", "--listen: '%1' is not an IP address").arg(text);
    // Reached only with a usable address, so a refused text leaves the option at its earlier
    // value.
    options.listen = address;
    return {};
}

} // namespace

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate("CommandLine", "Virtual LAN controller: serves a ROM image to an emulated Vector computer "
                       "on three TCP ports (P5, P6, P7)."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption ports(QStringLiteral("ports"),
                                   QCoreApplication::translate("CommandLine", "TCP ports of P5, P6 and P7 (default 30360,30361,30362)."),
                                   QStringLiteral("P5,P6,P7"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QCoreApplication::translate("CommandLine", "Address to listen on (default: all IPv4 addresses; "
                                                   "127.0.0.1 for this machine only; :: for IPv6 and IPv4)."),
                                    QStringLiteral("ADDRESS"));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QCoreApplication::translate("CommandLine", "Run without a window; commands on standard input "
                                                     "(open PATH, open, start, stop, quit)."));
    const QCommandLineOption watch(QStringLiteral("watch"),
                                   QCoreApplication::translate("CommandLine", "Load the image again whenever its file changes on disk."));
    const QCommandLineOption once(QStringLiteral("once"),
                                  QCoreApplication::translate("CommandLine", "Exit with status 0 after the first transfer has ended, "
                                                 "or at once with status 1 when the ROM cannot be loaded "
                                                 "or a port cannot be listened on."));
    const QCommandLineOption noNotify(QStringLiteral("no-notify"),
                                      QCoreApplication::translate("CommandLine", "Show no transfer progress on the desktop and no notification "
                                                     "when a transfer ends (the window only)."));
    parser.addOptions({ports, listen, headless, watch, once, noNotify});
    const QCommandLineOption trace(QStringLiteral("trace"), QCoreApplication::translate("CommandLine", "Write every byte on the wire, with its meaning, to FILE (- for standard error)."), QStringLiteral("FILE"));
    parser.addOption(trace);
    const QCommandLineOption repeat(QStringLiteral("repeat"),
                                    QCoreApplication::translate("CommandLine", "Open the image again after each finished transfer, so that the "
                                                   "next reset of the machine loads it once more."));
    parser.addOption(repeat);
    // This declaration only feeds the help text. The parser accepts further positional arguments,
    // which is why their number is checked after parsing.
    parser.addPositionalArgument(QStringLiteral("ROM"), QCoreApplication::translate("CommandLine", "ROM image to load at start."),
                                 QStringLiteral("[ROM]"));

    ParsedCommandLine result;
    // Built before parsing, so that every result carries it, errors included; it has to come after
    // the last option is added, or that option would be absent from the text.
    result.helpText = parser.helpText()
        + QCoreApplication::translate("CommandLine", "\nExit status:\n"
                         "  0  the transfer ended (--once), or the program was quit or closed\n"
                         "  1  --once: the ROM could not be loaded, a port could not be listened on,\n"
                         "     or another veclan serves these ports\n"
                         "  2  the command line is not usable\n");
    // An unknown option or a missing value ends here, even when --help is also given.
    if (!parser.parse(arguments)) {
        result.action = ParsedCommandLine::Action::Error;
        result.error = parser.errorText();
        return result;
    }
    // addHelpOption() brings --help-all beside -h and --help; parse(), unlike process(), leaves
    // answering it to us.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        result.action = ParsedCommandLine::Action::Help;
        return result;
    }
    // Help is tested first, so it wins when both are given. Both come before the value checks, so
    // "--version --ports 1" still answers with the version.
    if (parser.isSet(version)) {
        result.action = ParsedCommandLine::Action::Version;
        return result;
    }
    const QStringList positional = parser.positionalArguments();
    // The first problem found is the one reported: once error is filled, the later checks are
    // skipped. Two images together with a bad --ports therefore give the message about the images.
    QString error;
    if (positional.size() > 1)
        error = QCoreApplication::translate("CommandLine", "only one ROM image can be given, not %1").arg(positional.size());
    // For an option given more than once, value() returns the last one, so an earlier bad value
    // goes unnoticed.
    if (error.isEmpty() && parser.isSet(ports))
        error = parsePorts(parser.value(ports), result.options);
    if (error.isEmpty() && parser.isSet(listen))
        error = parseListen(parser.value(listen), result.options);
    // The options may be partly filled at this point, for example with good ports before a bad
    // --listen, so the action has to be read before them.
    if (!error.isEmpty()) {
        result.action = ParsedCommandLine::Action::Error;
        result.error = error;
        return result;
    }
    if (!positional.isEmpty())
        result.options.rom = positional.first();
    result.options.headless = parser.isSet(headless);
    result.options.watch = parser.isSet(watch);
    result.options.once = parser.isSet(once);
    // The switch is negative and the field positive: notifications stay on unless --no-notify is
    // given.
    result.options.notify = !parser.isSet(noNotify);
    // The option has no default value, so the text is empty when --trace is absent.
    result.options.trace = parser.value(trace);
    result.options.repeat = parser.isSet(repeat);
    // Records which options were given, as opposed to left at their defaults. The parser lists a
    // repeated option each time it occurs, so "--watch --watch" would appear twice without the
    // test for names already held.
    for (const QString &name : parser.optionNames()) {
        // Short forms stand for their long names.
        const QString longName = name == QLatin1String("v") ? QStringLiteral("version") : name;
        if (!result.options.named.contains(longName))
            result.options.named << longName;
    }
    return result;
}

} // namespace veclan
