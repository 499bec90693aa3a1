#include "core/operatorchannels.h"

#include <QCoreApplication>

namespace veclan {

void OperatorChannels::logLinesLeftOut(qint64 count)
{
    appendLogLine(QStringLiteral("veclan: ")
                 + QCoreApplication::translate("OperatorChannels", "%1 log lines left out; they came faster than they could be shown")
                      .arg(count));
}

} // namespace veclan
