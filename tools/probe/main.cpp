// veclan-probe: a virtual Vector machine that loads from a LAN controller and checks it.

#include "probe/failure.h"
#include "probe/loader.h"
#include "probe/options.h"
#include "probe/portlink.h"
#include "probe/probetrace.h"
#include "probe/tracecompare.h"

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

std::string formatMs(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", value);
    return text;
}

constexpr std::size_t kSlowestShown = 5;

// Takes the list by value because partial_sort reorders it. Only the first places are sorted,
// slowest first: with 12 answers the 5 largest times are listed, with 3 all of them, and with none
// the text is empty.
std::string slowest(std::vector<Answer> answers)
{
    const std::size_t shown = std::min(kSlowestShown, answers.size());
    std::partial_sort(answers.begin(), answers.begin() + static_cast<std::ptrdiff_t>(shown), answers.end(),
                      [](const Answer &a, const Answer &b) { return a.ms > b.ms; });
    std::string text;
    for (std::size_t i = 0; i < shown; ++i)
        text += (i ? ", " : "") + formatMs(answers[i].ms) + " (acknowledgement "
                + std::to_string(answers[i].acknowledgement) + ")";
    return text;
}

void printReport(const Options &options, const LoadReport &report)
{
    std::vector<double> answers;
    for (const Answer &answer : report.answers)
        answers.push_back(answer.ms);
    std::sort(answers.begin(), answers.end());
    // For an even count this takes the upper of the two middle values: times 1, 2, 3 and 4 give
    // index 4 / 2 = 2 and so 3. The empty list must be caught first, since both the index and
    // back() need an element.
    const double median = answers.empty() ? 0.0 : answers[answers.size() / 2];
    const double max = answers.empty() ? 0.0 : answers.back();
    std::cout << kName << ": complete load from " << options.host << ':' << options.ports[0] << ','
              << options.ports[1] << ',' << options.ports[2] << '\n'
              << "blocks: " << report.blocks << '\n'
              << "headers: " << report.headers << '\n'
              << "frames: " << report.frames << '\n'
              << "acknowledgements: " << report.acknowledgements << '\n'
              << "time: " << formatMs(report.milliseconds) << '\n'
              << "answers: " << answers.size() << '\n'
              << "answer median: " << formatMs(median) << '\n'
              << "answer max: " << formatMs(max) << '\n'
              << "slowest answers: " << slowest(report.answers) << '\n'
              << "reconnects: " << report.reconnects << '\n';
}

int usageError(const std::string &message)
{
    std::cerr << kName << ": " << message << "\nTry '" << kName << " --help'.\n";
    return kExitUsage;
}

} // namespace

int main(int argc, char *argv[])
{
    // The checks run in a fixed order: a bad command line wins over --help, --help over --version,
    // and --compare returns before a trace, an output file or a connection is opened.
    const ParsedOptions parsed = parseOptions(argc, argv);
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
    if (!options.compareA.empty())
        return compareTraces(options.compareA, options.compareB, std::cout, std::cerr);
    // A trace's reader that goes away must end the trace, not the load.
    std::signal(SIGPIPE, SIG_IGN);
    // Declared outside the try block so that it outlives the link: the link's destructor still
    // writes closing lines through its trace pointer, also when a Failure unwinds the load.
    ProbeTrace trace;
    if (!options.traceFile.empty()) {
        std::string program = versionText();
        // The trace gets the program name without the newline that versionText() ends with.
        program.pop_back();
        if (const std::string error = trace.open(options.traceFile, program); !error.empty())
            return usageError(error);
    }

    // Opened before connecting: a load that cannot be kept is not worth running.
    std::ofstream out;
    if (!options.outFile.empty()) {
        out.open(options.outFile, std::ios::binary | std::ios::trunc);
        if (!out)
            return usageError("cannot write '" + options.outFile + "': " + std::strerror(errno));
    }

    try {
        // At least 1 ms, since the cast truncates: 2.5 seconds become 2500 ms, while a product
        // just under 1 would become 0 and leave no time for a connect.
        const auto timeout = std::chrono::milliseconds(
            std::max<long long>(1, static_cast<long long>(options.timeoutSeconds * 1000.0)));
        PortLink link(options.host, options.ports, timeout);
        if (!options.traceFile.empty())
            link.setTrace(&trace);
        link.connectAll();
        Loader loader(link, options);
        const LoadReport report = loader.run();
        // The image is written only after this returns; a Failure thrown here skips both the file
        // and the report.
        if (options.stay)
            loader.stay();
        if (out.is_open()) {
            out.write(reinterpret_cast<const char *>(report.image.data()),
                      static_cast<std::streamsize>(report.image.size()));
            // Closing first pushes the buffered bytes out, so the test below also sees a failure
            // that appears only at that point, such as a full disk.
            out.close();
            if (!out)
                return usageError("cannot write '" + options.outFile + "'");
        }
        if (!options.quiet)
            printReport(options, report);
        return kExitOk;
    } catch (const Failure &failure) {
        std::cerr << kName << ": " << failure.message << '\n';
        return failure.status;
    }
}
