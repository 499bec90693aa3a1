// bench_baseline_responder: a minimal single-purpose LAN controller for one ROM image.

#include "responder.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace veclan::bench;

namespace {

const char *const kUsage =
    "Usage: bench_baseline_responder [--ports P5,P6,P7] [--allow-reconnect]\n"
    "                                [--corrupt MODE [--corrupt-frame N]] ROMFILE\n"
    "Serves one LAN load of ROMFILE and exits. Ports 0 take any free port; the ports bound\n"
    "are printed as 'listening P5,P6,P7'. MODE: checksum, tag, order, lead-in, strobe-early,\n"
    "late (frame N, counted from 0, default 2).\n";

// Hands back 2 so that a caller can return it directly as the exit status, which keeps a bad
// command line or unusable ROM file apart from the 1 of a failed run.
int usage(const std::string &message)
{
    std::fprintf(stderr, "bench_baseline_responder: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// True only if the whole text is a decimal number from 0 to max: from_chars stops at the x of
// "12x", so ptr falls short of end. In that case out already holds 12, so callers must not use it
// after false.
bool parseNumber(const std::string &text, int max, int &out)
{
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && ec == std::errc() && ptr == end && out >= 0 && out <= max;
}

// Takes exactly three fields. The third runs to the end of the text, so "1,2,3,4" leaves "3,4" for
// parseNumber to refuse. On false, ports before the bad field are already overwritten.
bool parsePorts(const std::string &text, std::array<std::uint16_t, 3> &ports)
{
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = i < 2 ? text.find(',', start) : text.size();
        int value = 0;
        if (comma == std::string::npos || !parseNumber(text.substr(start, comma - start), 65535, value))
            return false;
        ports[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(value);
        // For "1,2," this reaches 4, the text's length, where substr still gives an empty string,
        // which parseNumber refuses.
        start = comma + 1;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    static const std::map<std::string, Fault> faults = {
        {"checksum", Fault::Checksum}, {"tag", Fault::Tag}, {"order", Fault::Order},
        {"lead-in", Fault::LeadIn}, {"strobe-early", Fault::StrobeEarly}, {"late", Fault::Late}};

    ResponderOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that lacks its value matches none of the branches that need one and ends up as
        // an unexpected argument.
        const bool hasValue = i + 1 < argc;
        if (arg == "--allow-reconnect") {
            options.allowReconnect = true;
        } else if (arg == "--ports" && hasValue) {
            if (!parsePorts(argv[++i], options.ports))
                return usage("bad port list");
        } else if (arg == "--corrupt" && hasValue) {
            const auto it = faults.find(argv[++i]);
            if (it == faults.end())
                return usage("unknown fault");
            options.fault = it->second;
        } else if (arg == "--corrupt-frame" && hasValue) {
            if (!parseNumber(argv[++i], 100000, options.faultFrame))
                return usage("bad frame number");
        } else if (arg.rfind("--", 0) != 0 && options.romFile.empty()) {
            // Only the first plain argument lands here; a second one is refused because romFile is
            // already set.
            options.romFile = arg;
        } else {
            return usage("unexpected argument '" + arg + "'");
        }
    }
    if (options.romFile.empty())
        return usage("no ROM file");

    std::ifstream file(options.romFile, std::ios::binary);
    if (!file)
        return usage("cannot read " + options.romFile);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Must come before the Responder is built, as its constructor copies the image into a buffer
    // of fixed size without checking.
    if (image.size() > kMaxImage)
        return usage("image larger than " + std::to_string(kMaxImage) + " bytes");

    // A responder whose client never comes (a benchmark or test that died) must not linger.
    ::alarm(120);
    // listen() has to precede serve(), which accepts on the sockets it opens. Socket failures
    // arrive as exceptions and end in status 1.
    try {
        Responder responder(options, std::move(image));
        responder.listen();
        return responder.serve();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_baseline_responder: %s\n", e.what());
        return 1;
    }
}
