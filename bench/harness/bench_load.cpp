// Whole loads of one image by veclan-probe in batched mode, against the baseline responder and
// against veclan (headless), alternately, and the figures of each as markdown table rows:
// medians of the load's wall time (as the probe measures it, first acknowledgement to last) and
// of the controller's CPU time during the load, each with its ratio to the baseline's, and the
// answer times the probe saw. Run it under `taskset -c N` to pin all three processes to one CPU.
//
// Usage: bench_load --probe PATH --veclan PATH --baseline PATH --rom FILE [--runs N]
//                   [--placement TEXT] [--errors FILE] [--wall-goal RATIO] [--trace FILE]
//
// With --trace, veclan runs a third time in each turn, writing its wire trace to FILE.
// After the rows, lines starting with "- " say which goals were met: the wall time within
// RATIO (default 1.10) times the baseline's, the CPU time within 2 times, every answer within
// 1 ms, and with --trace the answer times within 1.10 times those without the trace.

#include "childprocess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace veclan::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kRunLimit = std::chrono::seconds(60);

enum class Kind { Baseline, Veclan, Traced };

const char *nameOf(Kind kind)
{
    switch (kind) {
    case Kind::Baseline: return "baseline";
    case Kind::Veclan: return "veclan";
    case Kind::Traced: return "veclan --trace";
    }
    return "";
}

struct Config {
    std::string probe, veclan, baseline, rom, placement = "unpinned", errors = "/dev/null", trace;
    int runs = 5;
    double wallGoal = 1.10;
};

constexpr double kCpuGoal = 2.0;
constexpr double kAnswerGoalMs = 1.0;
constexpr double kTraceGoal = 1.10;

struct Sample {
    double wallMs = 0;        // the probe's load time
    double loadCpuMs = 0;     // the controller's, from listening (image loaded) to its exit
    double wholeCpuMs = 0;    // the controller's whole life
    double wholeUserMs = 0;   // of which in user space
    double answerMedianMs = 0;
    double answerMaxMs = 0;
};

double figure(const std::string &report, const std::string &name)
{
    const std::regex line("(^|\n)" + name + ": ([0-9.]+)");
    std::smatch m;
    if (!std::regex_search(report, m, line))
        fail("the probe's report has no '" + name + "':\n" + report);
    return std::stod(m[2]);
}

// Starts the controller and waits until it listens with the image loaded; returns the ports.
std::string awaitReady(ChildProcess &controller, bool isVeclan, Clock::time_point deadline)
{
    if (!isVeclan) {
        const auto line = controller.readLine(deadline);
        if (!line || line->rfind("listening ", 0) != 0)
            fail("the baseline responder did not report its ports");
        return line->substr(10);
    }
    static const std::regex startLine("^Server([567]) start Ok: ([0-9]+)$");
    std::map<int, std::string> ports;
    bool loaded = false;
    while (ports.size() < 3 || !loaded) {
        const auto line = controller.readLine(deadline);
        if (!line)
            fail("veclan did not open its servers and load the image");
        std::smatch m;
        if (std::regex_match(*line, m, startLine))
            ports[std::stoi(m[1])] = m[2];
        else if (*line == "status: Файл выбран")
            loaded = true;
    }
    return ports[5] + "," + ports[6] + "," + ports[7];
}

Sample runOnce(const Config &config, Kind kind)
{
    const bool isVeclan = kind != Kind::Baseline;
    const auto deadline = Clock::now() + kRunLimit;
    std::vector<std::string> argv;
    if (isVeclan)
        argv = {config.veclan, "--headless", "--listen", "127.0.0.1", "--ports", "0,0,0", "--once", config.rom};
    else
        argv = {config.baseline, "--ports", "0,0,0", config.rom};
    if (kind == Kind::Traced)
        argv.insert(argv.begin() + 1, {"--trace", config.trace});
    ChildProcess controller(argv, {}, config.errors);
    const std::string ports = awaitReady(controller, isVeclan, deadline);
    const double cpuBefore = controller.cpuMsSoFar();

    // The report is read by its English keys: the probe writes it in the C locale.
    ChildProcess probe({config.probe, "--ports", ports, "--timeout", "20", "--answer-limit", "0"}, {"LC_ALL=C"},
                       config.errors);
    const std::string report = probe.readAll(deadline);
    const ExitAccount probeEnd = probe.wait(deadline);
    controller.readAll(deadline);
    const ExitAccount controllerEnd = controller.wait(deadline);
    if (probeEnd.status != 0)
        fail(std::string(isVeclan ? "veclan" : "baseline") + ": the probe failed (status "
             + std::to_string(probeEnd.status) + "), see " + config.errors);
    if (controllerEnd.status != 0)
        fail(std::string(isVeclan ? "veclan" : "baseline") + " ended with status "
             + std::to_string(controllerEnd.status));
    if (figure(report, "blocks") != 191)
        fail("the image is not 191 blocks long");

    Sample s;
    s.wallMs = figure(report, "time");
    s.wholeCpuMs = controllerEnd.cpuMs;
    s.wholeUserMs = controllerEnd.userMs;
    s.loadCpuMs = controllerEnd.cpuMs - cpuBefore;
    s.answerMedianMs = figure(report, "answer median");
    s.answerMaxMs = figure(report, "answer max");
    return s;
}

Config parse(int argc, char **argv)
{
    Config c;
    std::map<std::string, std::string *> text = {{"--probe", &c.probe}, {"--veclan", &c.veclan},
                                                 {"--baseline", &c.baseline}, {"--rom", &c.rom},
                                                 {"--placement", &c.placement}, {"--errors", &c.errors},
                                                 {"--trace", &c.trace}};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--runs")
            c.runs = std::max(1, std::atoi(argv[i + 1]));
        else if (name == "--wall-goal")
            c.wallGoal = std::atof(argv[i + 1]);
        else if (text.count(name))
            *text[name] = argv[i + 1];
        else
            fail("unknown option " + name);
    }
    if (argc % 2 == 0 || c.probe.empty() || c.veclan.empty() || c.baseline.empty() || c.rom.empty())
        fail("usage: bench_load --probe PATH --veclan PATH --baseline PATH --rom FILE [--runs N] "
             "[--placement TEXT] [--errors FILE] [--wall-goal RATIO] [--trace FILE]");
    return c;
}

std::string ms(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string us(double valueMs)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", valueMs * 1000);
    return text;
}

std::string ratio(double value, double base)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", base > 0 ? value / base : 0);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    const Config config = parse(argc, argv);
    std::vector<Kind> kinds{Kind::Baseline, Kind::Veclan};
    if (!config.trace.empty())
        kinds.push_back(Kind::Traced);
    // One of each first, uncounted: the files and libraries come into the page cache.
    for (Kind kind : kinds)
        runOnce(config, kind);

    std::vector<Sample> samples[3];
    for (int i = 0; i < config.runs; ++i) {
        for (Kind kind : kinds) {
            const Sample s = runOnce(config, kind);
            std::fprintf(stderr, "  %s %-14s run %d: %.1f ms, CPU %.1f ms (whole %.1f, user %.1f), answers %.0f/%.0f us\n",
                         config.placement.c_str(), nameOf(kind), i + 1, s.wallMs,
                         s.loadCpuMs, s.wholeCpuMs, s.wholeUserMs, s.answerMedianMs * 1000, s.answerMaxMs * 1000);
            samples[static_cast<int>(kind)].push_back(s);
        }
    }

    auto medianOf = [](const std::vector<Sample> &runs, double Sample::*field) {
        std::vector<double> values;
        for (const Sample &s : runs)
            values.push_back(s.*field);
        return median(values);
    };
    auto worstOf = [](const std::vector<Sample> &runs, double Sample::*field) {
        double worst = 0;
        for (const Sample &s : runs)
            worst = std::max(worst, s.*field);
        return worst;
    };
    const double baseWall = medianOf(samples[0], &Sample::wallMs);
    const double baseCpu = medianOf(samples[0], &Sample::loadCpuMs);
    for (Kind kind : kinds) {
        const std::vector<Sample> &runs = samples[static_cast<int>(kind)];
        const double wall = medianOf(runs, &Sample::wallMs);
        const double cpu = medianOf(runs, &Sample::loadCpuMs);
        std::printf("| %s | %s | %d | %s | %s | %s | %s | %s | %s | %s / %s |\n", config.placement.c_str(),
                    nameOf(kind), config.runs, ms(wall).c_str(), ratio(wall, baseWall).c_str(),
                    ms(cpu).c_str(), ratio(cpu, baseCpu).c_str(), ms(medianOf(runs, &Sample::wholeCpuMs)).c_str(),
                    us(medianOf(runs, &Sample::answerMedianMs)).c_str(),
                    us(medianOf(runs, &Sample::answerMaxMs)).c_str(), us(worstOf(runs, &Sample::answerMaxMs)).c_str());
    }

    const std::vector<Sample> &veclan = samples[1];
    const double wallRatio = medianOf(veclan, &Sample::wallMs) / baseWall;
    const double cpuRatio = medianOf(veclan, &Sample::loadCpuMs) / baseCpu;
    const double maxMedian = medianOf(veclan, &Sample::answerMaxMs);
    const double maxWorst = worstOf(veclan, &Sample::answerMaxMs);
    const double baseMaxWorst = worstOf(samples[0], &Sample::answerMaxMs);
    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf("- %s, wall time within %.2fx the baseline's: %s (%.3fx)\n", config.placement.c_str(),
                config.wallGoal, verdict(wallRatio <= config.wallGoal), wallRatio);
    std::printf("- %s, CPU time within %.1fx the baseline's: %s (%.3fx)\n", config.placement.c_str(), kCpuGoal,
                verdict(cpuRatio <= kCpuGoal), cpuRatio);
    std::printf("- %s, answer max under %.0f ms: %s in every load (worst %s us), %s in the median load "
                "(%s us); the baseline's worst: %s us\n",
                config.placement.c_str(), kAnswerGoalMs, verdict(maxWorst < kAnswerGoalMs), us(maxWorst).c_str(),
                verdict(maxMedian < kAnswerGoalMs), us(maxMedian).c_str(), us(baseMaxWorst).c_str());
    if (!config.trace.empty()) {
        const std::vector<Sample> &traced = samples[static_cast<int>(Kind::Traced)];
        const double medianRatio = medianOf(traced, &Sample::answerMedianMs) / medianOf(veclan, &Sample::answerMedianMs);
        const double maxRatio = medianOf(traced, &Sample::answerMaxMs) / maxMedian;
        const double tracedWall = medianOf(traced, &Sample::wallMs) / medianOf(veclan, &Sample::wallMs);
        std::printf("- %s, answer times with --trace within %.2fx those without: %s for the median answer (%.3fx), "
                    "%s for the median load's slowest (%.3fx); wall time %.3fx\n",
                    config.placement.c_str(), kTraceGoal, verdict(medianRatio <= kTraceGoal), medianRatio,
                    verdict(maxRatio <= kTraceGoal), maxRatio, tracedWall);
    }
    return 0;
}
