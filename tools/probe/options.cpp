#include "probe/options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

#ifndef VECLAN_VERSION
#define VECLAN_VERSION "unknown"
#endif

namespace veclan::probe {

namespace {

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

bool parseSeconds(const std::string &text, double min, double &out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value < min)
        return false;
    out = value;
    return true;
}

bool parsePorts(const std::string &text, std::array<std::uint16_t, 3> &out)
{
    std::array<std::uint16_t, 3> ports{};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = text.find(',', start);
        if ((i < 2) == (comma == std::string::npos))
            return false;
        long long value = 0;
        if (!parseInt(text.substr(start, comma - start), 1, 65535, value))
            return false;
        ports[i] = static_cast<std::uint16_t>(value);
        start = comma + 1;
    }
    out = ports;
    return true;
}

using Setter = std::function<bool(Options &, const std::string &)>;

struct ValueOption {
    Setter set;
    const char *expects;
};

const std::map<std::string, ValueOption> &valueOptions()
{
    static const std::map<std::string, ValueOption> options = {
        {"--ports", {[](Options &o, const std::string &v) { return parsePorts(v, o.ports); },
                     "three port numbers 1 to 65535, as P5,P6,P7"}},
        {"--host", {[](Options &o, const std::string &v) { o.host = v; return !v.empty(); },
                    "a host name or address"}},
        {"--out", {[](Options &o, const std::string &v) { o.outFile = v; return !v.empty(); },
                   "a file name"}},
        {"--timeout", {[](Options &o, const std::string &v) {
                           return parseSeconds(v, 0.001, o.timeoutSeconds);
                       },
                       "a number of seconds greater than 0"}},
        {"--answer-limit", {[](Options &o, const std::string &v) {
                                return parseSeconds(v, 0.0, o.answerLimitMs);
                            },
                            "a number of milliseconds, 0 for no limit"}},
        {"--drop-p7-after", {[](Options &o, const std::string &v) {
                                 long long n = 0;
                                 if (!parseInt(v, 1, 1000000, n))
                                     return false;
                                 o.dropP7After = static_cast<int>(n);
                                 return true;
                             },
                             "a number of frames, at least 1"}},
        {"--from", {[](Options &o, const std::string &v) {
                        long long n = 0;
                        if (!parseInt(v, 0, 49152, n) || n % 32 != 0)
                            return false;
                        o.fromOffset = static_cast<int>(n);
                        return true;
                    },
                    "an image offset, a multiple of 32 from 0 to 49152"}},
    };
    return options;
}

} // namespace

ParsedOptions parseOptions(const std::vector<std::string> &args)
{
    ParsedOptions parsed;
    Options &o = parsed.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        if (!hasValue) {
            if (name == "--one-by-one") { o.oneByOne = true; continue; }
            if (name == "--quiet") { o.quiet = true; continue; }
            if (name == "--help" || name == "-h") { o.help = true; continue; }
            if (name == "--version") { o.version = true; continue; }
        }
        const auto it = valueOptions().find(name);
        if (it == valueOptions().end()) {
            parsed.error = "unknown option '" + args[i] + "'";
            return parsed;
        }
        if (!hasValue) {
            if (i + 1 == args.size()) {
                parsed.error = "option '" + name + "' needs " + it->second.expects;
                return parsed;
            }
            value = args[++i];
        }
        if (!it->second.set(o, value)) {
            parsed.error = "option '" + name + "' needs " + it->second.expects + ", not '" + value + "'";
            return parsed;
        }
    }
    return parsed;
}

std::string usageText()
{
    return "Usage: veclan-probe [options]\n"
           "\n"
           "Plays the Vector machine's side of a LAN load: connects to a controller's three\n"
           "ports as the emulator does, waits for the link initialisation, acknowledges the\n"
           "handshake and every strobe pulse as the machine's loader does, and checks every\n"
           "frame, every strobe and the time of every answer.\n"
           "\n"
           "Options:\n"
           "  --host HOST            controller's host (default 127.0.0.1)\n"
           "  --ports P5,P6,P7       controller's TCP ports (default 30360,30361,30362)\n"
           "  --out FILE             write the received image (whole blocks) to FILE\n"
           "  --one-by-one           acknowledge each pulse in a send of its own, instead of\n"
           "                         all pulses that arrived together in one send\n"
           "  --timeout SECONDS      give up when nothing arrives for this long (default 10)\n"
           "  --answer-limit MS      longest allowed time from an acknowledgement to its\n"
           "                         answer (default 2; 0: not checked)\n"
           "  --drop-p7-after FRAMES close P7 after receiving FRAMES frames, connect it again\n"
           "                         and expect the transfer to go on after a new handshake\n"
           "  --from OFFSET          join a transfer that stopped at this image offset: expect\n"
           "                         it to go on from there (default 0, a load from the start)\n"
           "  --quiet                print nothing on success\n"
           "  --help                 show this text\n"
           "  --version              show the version\n"
           "\n"
           "Exit status: 0 complete, correct load; 1 protocol violation; 2 bad usage;\n"
           "3 controller not reachable or not answering in time.\n";
}

std::string versionText()
{
    return std::string("veclan-probe ") + VECLAN_VERSION + "\n";
}

} // namespace veclan::probe
