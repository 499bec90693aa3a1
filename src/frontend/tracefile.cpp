/*
 * Opens the wire trace and reports a failed open; since null also stands for no trace asked for,
 * runSession checks options.trace to tell the two apart.
 */
#include "frontend/tracefile.h"

#include "frontend/controltext.h"
#include "net/tracewriter.h"

namespace veclan {

std::unique_ptr<TraceWriter> openTrace(const Options &options)
{
    if (options.trace.isEmpty())
        return nullptr;
    QString error;
    std::unique_ptr<TraceWriter> trace =
        TraceWriter::open(options.trace, QStringLiteral("veclan " VECLAN_VERSION), &error);
    if (!trace)
        sayOnStandardError(QStringLiteral("cannot write the trace to %1: %2").arg(options.trace, error));
    return trace;
}

} // namespace veclan
