/*
 * Turns the command line into an Options value or an error text, and supplies the usage and
 * version texts. The table kValueOptions drives the options that take a value: longOptions()
 * derives a getopt code from an entry's position, and parseOptions() goes back from the code to
 * the entry, calls its setter and words its complaint with the entry's own description. Parsing
 * stops at the first bad option and may leave the options partly filled, so a caller has to look
 * at the error first. The scan uses getopt's global variables, so two parses must not run at the
 * same time.
 */
#include "probe/options.h"

#include "probe/translate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <getopt.h>
#include <iterator>

#ifndef VECLAN_VERSION
// Used when the build passes no version; the probe then calls itself "veclan-probe unknown".
#define VECLAN_VERSION "unknown"
#endif

namespace veclan::probe {

namespace {

// Accepts decimal digits with an optional minus sign and nothing else: from_chars skips no blanks
// and takes no plus sign. For "80x" it stops at the x, so ptr differs from end and the text is
// refused; a number too large for long long is refused through ec. On failure out keeps its old
// value.
bool parseInt(const std::string &text, long long min, long long max, long long &out)
{
    long long value = 0;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
        return false;
    out = value;
    return true;
}

// Serves the millisecond options too, as it knows nothing of the unit; the caller gives the lower
// bound.
bool parseSeconds(const std::string &text, double min, double &out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The finite test is needed beside the range test: strtod reads "nan" and "inf", and a NaN
    // compares false with any minimum, so it would pass as a value.
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value < min)
        return false;
    out = value;
    return true;
}

// Collects the ports in a local array and assigns it at the end, so a bad third port leaves the
// caller's defaults whole.
bool parsePorts(const std::string &text, std::array<std::uint16_t, 3> &out)
{
    std::array<std::uint16_t, 3> ports{};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = text.find(',', start);
        // The first two numbers must be followed by a comma and the third must not. "1,2" fails at
        // i = 1, where the comma is missing, and "1,2,3,4" fails at i = 2, where there is one too
        // many.
        if ((i < 2) == (comma == std::string::npos))
            return false;
        long long value = 0;
        // For the last number comma is npos, and substr cuts the oversized length down to the rest
        // of the text. An empty field, as in "1,,3", is refused by parseInt().
        if (!parseInt(text.substr(start, comma - start), 1, 65535, value))
            return false;
        ports[i] = static_cast<std::uint16_t>(value);
        start = comma + 1;
    }
    out = ports;
    return true;
}

// One option that takes a value. The setter stores the value and returns false to refuse it. The
// expects text is only marked for translation in the table, since the table is built before the
// language is set; tr() translates it when an error is shown.
struct ValueOption {
    const char *name;
    bool (*set)(Options &, const std::string &);
    const char *expects;
};

// Value options by their getopt code, 256 and up (no short forms).
const ValueOption kValueOptions[] = {
    {"ports", [](Options &o, const std::string &v) { return parsePorts(v, o.ports); },
     N_("three port numbers 1 to 65535, as P5,P6,P7")},
    {"host", [](Options &o, const std::string &v) { o.host = v; return !v.empty(); },
     N_("a host name or address")},
    {"out", [](Options &o, const std::string &v) { o.outFile = v; return !v.empty(); }, N_("a file name")},
    {"timeout", [](Options &o, const std::string &v) { return parseSeconds(v, 0.001, o.timeoutSeconds); },
     N_("a number of seconds greater than 0")},
    {"answer-limit", [](Options &o, const std::string &v) { return parseSeconds(v, 0.0, o.answerLimitMs); },
     N_("a number of milliseconds, 0 for no limit")},
    {"ack-delay", [](Options &o, const std::string &v) { return parseSeconds(v, 0.0, o.ackDelayMs); },
     N_("a number of milliseconds, 0 for none")},
    {"drop-p7-after",
     [](Options &o, const std::string &v) {
         long long n = 0;
         if (!parseInt(v, 1, 1000000, n))
             return false;
         o.dropP7After = static_cast<int>(n);
         return true;
     },
     N_("a number of frames, at least 1")},
    {"from",
     [](Options &o, const std::string &v) {
         long long n = 0;
         // Both the range and the step are checked: 96 is taken, as 96 = 3 * 32, but 100 leaves a
         // remainder of 4 and is refused.
         if (!parseInt(v, 0, 49152, n) || n % 32 != 0)
             return false;
         o.fromOffset = static_cast<int>(n);
         return true;
     },
     N_("an image offset, a multiple of 32 from 0 to 49152")},
    {"trace", [](Options &o, const std::string &v) { o.traceFile = v; return !v.empty(); },
     N_("a file name, or - for standard error")},
    {"compare", [](Options &o, const std::string &v) { o.compareA = v; return !v.empty(); },
     N_("two trace files")},
};
// Lies above any character code, so a long option cannot be mistaken for 'h', 'V', or the '?' and
// ':' that getopt_long returns for errors.
constexpr int kFirstValueCode = 256;
constexpr int kValueCount = static_cast<int>(std::size(kValueOptions));
// The flags continue where the table ends: with ten entries it takes 256 to 265, and kOneByOne is
// 266. A new table entry moves them up by itself.
enum FlagCode { kOneByOne = kFirstValueCode + kValueCount, kQuiet, kStay };

// Gives entry i the code 256 + i, which parseOptions() reverses by subtraction; "host", the second
// entry, has 257.
std::vector<option> longOptions()
{
    std::vector<option> all;
    for (int i = 0; i < kValueCount; ++i)
        all.push_back({kValueOptions[i].name, required_argument, nullptr, kFirstValueCode + i});
    all.push_back({"one-by-one", no_argument, nullptr, kOneByOne});
    all.push_back({"quiet", no_argument, nullptr, kQuiet});
    all.push_back({"stay", no_argument, nullptr, kStay});
    all.push_back({"help", no_argument, nullptr, 'h'});
    all.push_back({"version", no_argument, nullptr, 'V'});
    // getopt_long finds the end of the list by this zeroed entry; without it the search would run
    // past the vector.
    all.push_back({nullptr, 0, nullptr, 0});
    return all;
}

// What getopt_long stopped at, as the user typed it.
std::string offending(int argc, char *argv[], int code)
{
    // A short option is rebuilt from its character, because it may stand inside a group: in "-hx"
    // only the x is at fault.
    if (code > 0 && code < kFirstValueCode)
        return std::string("-") + static_cast<char>(code);
    // For a long option optind has already moved on, so the text is one place before it. Anything
    // from '=' on is cut off: "--bogus=3" is reported as "--bogus".
    const int at = std::min(optind, argc) - 1;
    std::string text = at > 0 ? argv[at] : "";
    return text.substr(0, text.find('='));
}

} // namespace

ParsedOptions parseOptions(int argc, char *argv[])
{
    ParsedOptions parsed;
    Options &o = parsed.options;
    // Has to live as long as the loop, since getopt_long is handed a pointer into it on each call.
    const std::vector<option> options = longOptions();
    // The leading ':' tells a missing value from an unknown option; messages are our own.
    optind = 0;
    opterr = 0;
    int code;
    while ((code = ::getopt_long(argc, argv, ":hVv", options.data(), nullptr)) != -1) {
        switch (code) {
        case 'h': o.help = true; break;
        case 'V':
        case 'v': o.version = true; break;
        case kOneByOne: o.oneByOne = true; break;
        case kQuiet: o.quiet = true; break;
        case kStay: o.stay = true; break;
        case '?':
            parsed.error = arg(tr("unknown option '%1'"), {offending(argc, argv, optopt)});
            return parsed;
        case ':': {
            const int missing = optopt;
            // The range test guards the index into the table; a code outside it gets the general
            // wording "a value".
            const ValueOption *value = missing >= kFirstValueCode && missing < kOneByOne
                                           ? &kValueOptions[missing - kFirstValueCode] : nullptr;
            parsed.error = arg(tr("option '%1' needs %2"),
                               {offending(argc, argv, missing), value ? tr(value->expects) : tr("a value")});
            return parsed;
        }
        default: {
            // Only the codes of the table may arrive here. A new flag needs a case of its own
            // above, or its code would index past the end of the table.
            const ValueOption &value = kValueOptions[code - kFirstValueCode];
            // An option given twice is simply set twice, so the last value stands.
            if (!value.set(o, optarg)) {
                parsed.error = arg(tr("option '--%1' needs %2, not '%3'"), {value.name, tr(value.expects), optarg});
                return parsed;
            }
        }
        }
    }
    // --compare takes two files: the second is the one argument that may follow the options.
    if (!o.compareA.empty()) {
        // In "--compare a b" getopt takes a as the option's value and leaves b at optind. Taking b
        // moves optind on, so that the check below complains only about a further argument.
        if (optind == argc)
            parsed.error = tr("option '--compare' needs two trace files");
        else
            o.compareB = argv[optind++];
    }
    // Skipped after an error, so the complaint about a missing second trace file is not
    // overwritten.
    if (parsed.error.empty() && optind < argc)
        parsed.error = arg(tr("unexpected argument '%1' (the probe takes options only)"), {argv[optind]});
    return parsed;
}

// The text is one single string for translation, so any change to it needs its translations
// updated as well. The defaults it names are written out by hand and must be kept equal to those
// in Options.
std::string usageText()
{
    return tr("Usage: veclan-probe [options]\n"
           "\n"
           "Plays the Vector machine's side of a LAN load: connects to a controller's three\n"
           "ports as the emulator does (trying again until the controller listens), waits\n"
           "for the link initialisation, acknowledges the handshake and every strobe pulse\n"
           "as the machine's loader does, and checks every frame, every strobe and the time\n"
           "of every answer; the slowest answers are reported.\n"
           "\n"
           "Options:\n"
           "  --host HOST            controller's host (default 127.0.0.1)\n"
           "  --ports P5,P6,P7       controller's TCP ports (default 30360,30361,30362)\n"
           "  --out FILE             write the received image (whole blocks) to FILE\n"
           "  --one-by-one           acknowledge each pulse in a send of its own, instead of\n"
           "                         all pulses that arrived together in one send\n"
           "  --timeout SECONDS      how long to wait for the controller to listen, and give up\n"
           "                         when nothing arrives for this long (default 10)\n"
           "  --answer-limit MS      longest allowed time from an acknowledgement to its\n"
           "                         answer (default 4, as the machine's loader allows;\n"
           "                         0: not checked)\n"
           "  --ack-delay MS         play a slow machine: send each acknowledgement MS\n"
           "                         milliseconds after the pulse it answers, one at a time\n"
           "                         (default 0)\n"
           "  --drop-p7-after FRAMES close P7 after receiving FRAMES frames, connect it again\n"
           "                         and expect the transfer to go on after a new handshake\n"
           "  --from OFFSET          join a transfer that stopped at this image offset: expect\n"
           "                         it to go on from there (default 0, a load from the start)\n"
           "  --stay                 after the load, stay connected as the machine does, until\n"
           "                         a new link initialisation comes (the image opened again),\n"
           "                         then leave as a reset does\n"
           "  --quiet                print nothing on success\n"
           "  --trace FILE           write every byte of the three connections, with what it\n"
           "                         means, to FILE (- for standard error), in the lines of\n"
           "                         veclan --trace\n"
           "  --compare A B          line up two traces of one load (veclan's and the probe's)\n"
           "                         and show where their bytes first differ; loads nothing\n"
           "  -h, --help             show this text\n"
           "  -V, -v, --version      show the version\n"
           "\n"
           "Exit status: 0 complete, correct load; 1 protocol violation; 2 bad usage;\n"
           "3 controller not reachable or not answering in time.\n"
           "With --compare: 0 the traces agree, 1 they differ, 2 a file is unreadable or no trace.\n");
}

// Ends in a newline for printing; main() relies on that when it removes the last character for the
// trace.
std::string versionText()
{
    return std::string("veclan-probe ") + VECLAN_VERSION + "\n";
}

} // namespace veclan::probe
