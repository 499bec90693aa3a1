/*
 * Runs the probe as a child process and steers the program around it, so that a load can go on
 * while other clients connect. The calls go in order: connect, load, then finished, after which
 * received holds the output. Each wait compares the program's running tallies with a value read
 * before the action that raises them, so earlier events do not count.
 */
#include "faults/probeload.h"

#include "support/rawclient.h"
#include "support/testfiles.h"

namespace veclan::test {

namespace {
constexpr int kEventMs = 10000;
constexpr int kBlock = 256;
}

ProbeLoad::ProbeLoad(VeclanChild &veclan, QString probeProgram, QString outFile)
    : veclan_(veclan), program_(std::move(probeProgram)), outFile_(std::move(outFile))
{
}

ProbeLoad::~ProbeLoad()
{
    // Kills a probe that a failed case left running, and waits for it to end before the QProcess
    // is destroyed.
    if (probe_.state() != QProcess::NotRunning) {
        probe_.kill();
        probe_.waitForFinished(5000);
    }
}

bool ProbeLoad::connect(const QStringList &extraArguments)
{
    veclan_.command("start");
    if (!veclan_.sync())
        return false;
    // Taken after the sync and before the probe starts, so its three connects must each raise a
    // count above this one.
    const VeclanChild::Tally before = veclan_.tally();
    // The answer limit is generous: floods may share the program's time with the probe, and a
    // late answer is no fault of the transfer.
    probe_.start(program_, QStringList{QStringLiteral("--ports"), veclan_.portsArgument(), QStringLiteral("--out"),
                                       outFile_, QStringLiteral("--timeout"), QStringLiteral("20"),
                                       QStringLiteral("--quiet"), QStringLiteral("--answer-limit"),
                                       QStringLiteral("200")}
                               + extraArguments);
    if (!probe_.waitForStarted(kEventMs))
        return false;
    return veclan_.waitUntil([&](const VeclanChild::Tally &t) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (t.connected[i] <= before.connected[i])
                return false;
        }
        return true;
    }, kEventMs);
}

bool ProbeLoad::load(const QString &romPath)
{
    return loadAndClearP5Bit(veclan_, romPath);
}

bool ProbeLoad::finished(int timeoutMs)
{
    // The exit status and code are read only once the wait has succeeded.
    return probe_.waitForFinished(timeoutMs) && probe_.exitStatus() == QProcess::NormalExit
        && probe_.exitCode() == 0;
}

QString ProbeLoad::complaint()
{
    // Reading empties the buffer, so a second call returns only newer output.
    return QString::fromLocal8Bit(probe_.readAllStandardError()).trimmed();
}

QByteArray ProbeLoad::received() const
{
    return readFile(outFile_);
}

bool loadAndClearP5Bit(VeclanChild &veclan, const QString &romPath)
{
    RawClient spare;
    if (!spare.connectTo(veclan.port(0)) || !veclan.takeConnected(spare.localPort(), kEventMs))
        return false;
    const int chosen = veclan.tally().chosen;
    veclan.command("open " + romPath.toUtf8());
    if (!veclan.waitUntil([&](const VeclanChild::Tally &t) { return t.chosen > chosen; }, kEventMs))
        return false;
    // Read before the close, or the disconnect could already be counted and the wait would time
    // out.
    const int gone = veclan.tally().disconnected[0];
    spare.close();
    return veclan.waitUntil([&](const VeclanChild::Tally &t) { return t.disconnected[0] > gone; }, kEventMs);
}

QByteArray wholeBlocks(const QByteArray &image)
{
    // Rounds up to whole blocks, at least one: 257 bytes give 2 blocks with 255 zeros added, and
    // an empty image gives 256 zeros.
    const qsizetype blocks = qMax<qsizetype>(1, (image.size() + kBlock - 1) / kBlock);
    return image + QByteArray(blocks * kBlock - image.size(), '\0');
}

} // namespace veclan::test
