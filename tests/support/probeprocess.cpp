#include "support/probeprocess.h"

#include "support/veclanprocess.h"

#include <QRegularExpression>

namespace veclan::test {

void ProbeProcess::start(const VeclanProcess &veclan, const QString &out, const QStringList &extra)
{
    // The answer limit is relaxed: on a shared machine an unpinned answer may be late now and
    // then, and timing is the benchmarks' business, not the tests'.
    process_.start(program_, QStringList{QStringLiteral("--ports"), veclan.portsArgument(),
                                         QStringLiteral("--out"), out, QStringLiteral("--timeout"),
                                         QStringLiteral("20"), QStringLiteral("--answer-limit"),
                                         QStringLiteral("200")}
                                 + extra);
}

bool ProbeProcess::finishedOk(int timeoutMs)
{
    if (!process_.waitForFinished(timeoutMs)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    report_ = QString::fromUtf8(process_.readAllStandardOutput() + process_.readAllStandardError());
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

int ProbeProcess::figure(const QString &name) const
{
    const QRegularExpression line(QStringLiteral("^%1: (\\d+)$").arg(name), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(report_);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace veclan::test
