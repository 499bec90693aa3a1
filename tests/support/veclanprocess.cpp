/*
 * Runs the program through QProcess and turns its two output channels into lists of lines. Every
 * wait goes through a loop that first collects what has arrived, then searches the lines not yet
 * looked at. A wait consumes the lines it passes, matching or not, so tests must wait for lines in
 * the order they are printed. The full lists stay available to outputLines and errorLines.
 */
#include "support/veclanprocess.h"

#include <QDeadlineTimer>

namespace veclan::test {

namespace {

// Only whole lines are decoded, so a UTF-8 character split between two reads stays intact in
// partial until its line ends. "ab\ncd" adds "ab" and leaves "cd".
void splitLines(QByteArray &partial, const QByteArray &chunk, QStringList &lines)
{
    partial += chunk;
    qsizetype end;
    while ((end = partial.indexOf('\n')) >= 0) {
        lines << QString::fromUtf8(partial.left(end));
        partial.remove(0, end + 1);
    }
}

} // namespace

VeclanProcess::VeclanProcess(QString program) : program_(std::move(program)) {}

VeclanProcess::~VeclanProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool VeclanProcess::start(const QStringList &arguments)
{
    process_.start(program_, arguments);
    return process_.waitForStarted(10000);
}

bool VeclanProcess::waitForServers(int timeoutMs)
{
    static const QRegularExpression startLine(QStringLiteral("^Server([567]) start Ok: (\\d+)$"));
    // Each line gets the full timeout, so the whole wait can take three times timeoutMs.
    for (int server = 0; server < 3; ++server) {
        const QString line = waitForOutput(startLine, timeoutMs);
        const QRegularExpressionMatch m = startLine.match(line);
        if (!m.hasMatch())
            return false;
        // The digit picks the slot, so the servers may report in any order: "Server6 start Ok:
        // 40112" puts 40112 in ports_[1].
        ports_[static_cast<std::size_t>(m.captured(1).toInt() - 5)] = m.captured(2).toUShort();
    }
    return true;
}

QString VeclanProcess::portsArgument() const
{
    return QStringLiteral("%1,%2,%3").arg(ports_[0]).arg(ports_[1]).arg(ports_[2]);
}

void VeclanProcess::command(const QString &line)
{
    process_.write((line + QLatin1Char('\n')).toUtf8());
    process_.waitForBytesWritten(5000);
}

QString VeclanProcess::waitForOutput(const QRegularExpression &pattern, int timeoutMs)
{
    return waitFor(out_, QProcess::StandardOutput, pattern, timeoutMs);
}

QString VeclanProcess::waitForError(const QRegularExpression &pattern, int timeoutMs)
{
    return waitFor(err_, QProcess::StandardError, pattern, timeoutMs);
}

bool VeclanProcess::waitForLines(const QRegularExpression &pattern, int count, int timeoutMs)
{
    // Other lines may stand between the matches. A match on an empty line would count as a
    // timeout.
    for (int i = 0; i < count; ++i)
        if (waitForOutput(pattern, timeoutMs).isEmpty())
            return false;
    return true;
}

QString VeclanProcess::waitFor(QStringList &lines, QProcess::ProcessChannel channel,
                               const QRegularExpression &pattern, int timeoutMs)
{
    qsizetype &seen = channel == QProcess::StandardOutput ? outSeen_ : errSeen_;
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Collecting before the state check lets the last output of an ended process still be
        // searched.
        collect();
        for (; seen < lines.size(); ++seen) {
            // The increment steps past the returned line, so the next wait cannot find it again.
            if (pattern.match(lines[seen]).hasMatch())
                return lines[seen++];
        }
        if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
            return {};
        // Waits in slices of at most 100 ms, because waitForReadyRead answers only for the current
        // read channel, standard output, and would sleep through lines on standard error.
        process_.waitForReadyRead(static_cast<int>(qBound<qint64>(1, deadline.remainingTime(), qint64(100))));
    }
}

bool VeclanProcess::waitForExit(int timeoutMs)
{
    // waitForFinished returns false for a process that has already ended, hence the state check
    // first.
    const bool done = process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
    collect();
    return done;
}

QStringList VeclanProcess::outputLines()
{
    collect();
    return out_;
}

QStringList VeclanProcess::errorLines()
{
    collect();
    return err_;
}

void VeclanProcess::collect()
{
    splitLines(outPartial_, process_.readAllStandardOutput(), out_);
    splitLines(errPartial_, process_.readAllStandardError(), err_);
}

} // namespace veclan::test
