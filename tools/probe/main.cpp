// veclan-probe: a virtual Vector machine that loads from a LAN controller and checks it.

#include "probe/failure.h"
#include "probe/loader.h"
#include "probe/options.h"
#include "probe/portlink.h"
#include "probe/probetrace.h"
#include "probe/tracecompare.h"
#include "probe/translate.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

using namespace veclan::probe;

namespace {

constexpr const char *kName = "veclan-probe";

// Three decimals give a resolution of one microsecond: 1.23456 is shown as "1.235 ms". The number
// is put into a translated pattern, so a translation may move or change the unit.
std::string formatMs(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return arg(tr("%1 ms"), {text});
}

constexpr std::size_t kSlowestShown = 5;

// Takes the answers by value because the partial sort reorders them; the caller's report keeps
// them in the order of the load.
std::string slowest(std::vector<Answer> answers)
{
    // With fewer than five answers only those present are sorted and listed, and with none the
    // text stays empty.
    const std::size_t shown = std::min(kSlowestShown, answers.size());
    std::partial_sort(answers.begin(), answers.begin() + static_cast<std::ptrdiff_t>(shown), answers.end(),
                      [](const Answer &a, const Answer &b) { return a.ms > b.ms; });
    std::string text;
    for (std::size_t i = 0; i < shown; ++i)
        text += (i ? ", " : "")
                + arg(tr("%1 (acknowledgement %2)"), {formatMs(answers[i].ms), std::to_string(answers[i].acknowledgement)});
    return text;
}

void printReport(const Options &options, const LoadReport &report)
{
    std::vector<double> answers;
    for (const Answer &answer : report.answers)
        answers.push_back(answer.ms);
    std::sort(answers.begin(), answers.end());
    // For an even count this takes the upper of the two middle values, with no averaging: of 1, 2,
    // 3 and 10 ms, index 4 / 2 = 2 gives 3 ms. The test for an empty list keeps the index and
    // back() from reading an element that is not there.
    const double median = answers.empty() ? 0.0 : answers[answers.size() / 2];
    const double max = answers.empty() ? 0.0 : answers.back();
    const std::string from = options.host + ':' + std::to_string(options.ports[0]) + ','
                             + std::to_string(options.ports[1]) + ',' + std::to_string(options.ports[2]);
    // Scripts that read the report run the probe in the C locale (LC_ALL=C), as for any
    // program's report.
    std::cout << kName << ": " << arg(tr("complete load from %1"), {from}) << '\n'
              << arg(tr("blocks: %1"), {std::to_string(report.blocks)}) << '\n'
              << arg(tr("headers: %1"), {std::to_string(report.headers)}) << '\n'
              << arg(tr("frames: %1"), {std::to_string(report.frames)}) << '\n'
              << arg(tr("acknowledgements: %1"), {std::to_string(report.acknowledgements)}) << '\n'
              << arg(tr("time: %1"), {formatMs(report.milliseconds)}) << '\n'
              << arg(tr("answers: %1"), {std::to_string(answers.size())}) << '\n'
              << arg(tr("answer median: %1"), {formatMs(median)}) << '\n'
              << arg(tr("answer max: %1"), {formatMs(max)}) << '\n'
              << arg(tr("slowest answers: %1"), {slowest(report.answers)}) << '\n'
              << arg(tr("reconnects: %1"), {std::to_string(report.reconnects)}) << '\n';
}

// Hands the exit status back instead of exiting, so that main() returns normally and its local
// objects are destroyed.
int usageError(const std::string &message)
{
    std::cerr << kName << ": " << message << '\n' << arg(tr("Try '%1 --help'."), {kName}) << '\n';
    return kExitUsage;
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come before the options are parsed, as parseOptions() already builds its error texts
    // through tr().
    setUpLanguage(VECLAN_PROBE_LOCALEDIR, VECLAN_PROBE_LOCALEDIR_FROM_BINDIR);
    const ParsedOptions parsed = parseOptions(argc, argv);
    // An error wins over --help and --version: "--help --bogus" ends as bad usage, because parsing
    // goes on after --help.
    if (!parsed.error.empty())
        return usageError(parsed.error);
    const Options &options = parsed.options;
    if (options.help) {
        std::cout << usageText();
        return kExitOk;
    }
    if (options.version) {
        std::cout << versionText();
        return kExitOk;
    }
    // Answered before the output file is opened, so a comparison never truncates the file named by
    // --out.
    if (!options.compareA.empty())
        return compareTraces(options.compareA, options.compareB, std::cout, std::cerr);
    // A trace's reader that goes away must end the trace, not the load.
    std::signal(SIGPIPE, SIG_IGN);
    // Lives outside the try block so that it outlasts the PortLink, which keeps a pointer to it
    // and still reports closed ports from its destructor.
    ProbeTrace trace;
    if (!options.traceFile.empty()) {
        // The version text ends in a newline; it is cut off here because the trace gets the text
        // as a name.
        std::string program = versionText();
        program.pop_back();
        if (const std::string error = trace.open(options.traceFile, program); !error.empty())
            return usageError(error);
    }

    // Opened before connecting: a load that cannot be kept is not worth running.
    std::ofstream out;
    if (!options.outFile.empty()) {
        out.open(options.outFile, std::ios::binary | std::ios::trunc);
        if (!out) {
            // Copied before tr() and arg() run, since either could change errno.
            const std::string reason = std::strerror(errno);
            return usageError(arg(tr("cannot write '%1': %2"), {options.outFile, reason}));
        }
    }

    try {
        const auto timeout = std::chrono::milliseconds(
            std::max<long long>(1, static_cast<long long>(options.timeoutSeconds * 1000.0)));
        PortLink link(options.host, options.ports, timeout);
        if (!options.traceFile.empty())
            link.setTrace(&trace);
        // Comes after setTrace(), as connections made before it would be absent from the trace.
        link.connectAll();
        Loader loader(link, options);
        const LoadReport report = loader.run();
        // The report is already complete here. A Failure from stay() still goes to the catch
        // below, and then neither the image nor the report is written.
        if (options.stay)
            loader.stay();
        if (out.is_open()) {
            out.write(reinterpret_cast<const char *>(report.image.data()),
                      static_cast<std::streamsize>(report.image.size()));
            // Closing flushes what the stream still buffers, so a full disk may show only now;
            // that is why the stream is tested after close() and not after write().
            out.close();
            if (!out)
                return usageError(arg(tr("cannot write '%1'"), {options.outFile}));
        }
        if (!options.quiet)
            printReport(options, report);
        return kExitOk;
    } catch (const Failure &failure) {
        // The message goes to standard error, which leaves standard output to the report; the
        // failure itself carries the exit status.
        std::cerr << kName << ": " << failure.message << '\n';
        return failure.status;
    }
}
