#include "frontend/tracefile.h"

#include "frontend/controltext.h"
#include "trace/tracewriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace veclan {

namespace {

// What every trace begins with: the time, no port, and who wrote it (veclan or veclan-probe).
constexpr char kTraceStart[] = " -- trace veclan";

bool sameFile(const QString &a, const QString &b)
{
    struct stat sa{};
    struct stat sb{};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool isTrace(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readLine(256).contains(kTraceStart);
}

// Why the trace must not be written at path, or nothing.
QString refusal(const QString &path, const QString &image)
{
    if (path == QLatin1String("-"))
        return {};
    if (!image.isEmpty() && sameFile(path, image))
        return QCoreApplication::translate("TraceFile", "it is the image; nothing was written");
    const QFileInfo info(path);
    if (info.isFile() && info.size() > 0 && !isTrace(path))
        return QCoreApplication::translate("TraceFile", "the file exists and is not a trace; nothing was written");
    return {};
}

} // namespace

std::unique_ptr<TraceWriter> openTrace(const Options &options)
{
    if (options.trace.isEmpty())
        return nullptr;
    QString error = refusal(options.trace, options.rom);
    std::unique_ptr<TraceWriter> trace;
    if (error.isEmpty()) {
        std::string reason;
        trace = TraceWriter::open(QFile::encodeName(options.trace).toStdString(), "veclan " VECLAN_VERSION, &reason);
        error = QString::fromLocal8Bit(reason.c_str());
    }
    if (!trace)
        sayOnStandardError(QCoreApplication::translate("TraceFile", "cannot write the trace to %1: %2").arg(options.trace, error));
    return trace;
}

} // namespace veclan
