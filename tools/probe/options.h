#pragma once

// The probe's command line.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace veclan::probe {

struct Options {
    std::string host = "127.0.0.1";
    std::array<std::uint16_t, 3> ports{30360, 30361, 30362}; // P5, P6, P7
    std::string outFile;
    bool oneByOne = false;
    double timeoutSeconds = 10.0;
    // The machine's loader repeats its first acknowledgement after about 4 ms, and that is
    // the one answer it times. 0 switches the check off.
    double answerLimitMs = 4.0;
    int dropP7After = 0; // frames; 0: never
    // A slow machine: each acknowledgement goes out this long after what it answers, on its own.
    double ackDelayMs = 0;
    int fromOffset = 0;  // the controller's SendPos when the probe connects
    bool stay = false;   // after the load, on the line until a new link initialisation
    bool quiet = false;
    std::string traceFile;   // "-": standard error
    std::string compareA;    // with compareB: compare two traces instead of loading
    std::string compareB;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    Options options;
    std::string error; // empty when the command line is usable
};

// GNU style, by getopt_long: -h, -V (also -v, as veclan takes it), long options with their value after '=' or as the
// next argument, unambiguous abbreviations, '--' ending the options.
ParsedOptions parseOptions(int argc, char *argv[]);
std::string usageText();
std::string versionText();

} // namespace veclan::probe
