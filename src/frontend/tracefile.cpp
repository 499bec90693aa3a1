#include "frontend/tracefile.h"

#include "frontend/controltext.h"
#include "trace/tracewriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <string_view>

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

// The writer's own reason, marked here for translation, since the writer is plain C++.
constexpr const char *kUnreadPipe = QT_TRANSLATE_NOOP("TraceFile", "it is a named pipe that nobody reads");
static_assert(std::string_view(kUnreadPipe) == TraceWriter::kUnreadPipe,
              "the named pipe's reason marked for translation is not the writer's");

// Why the writer could not open the file, from the system's error number: its own reason
// translated, or the system's.
QString openFailure(int errorNumber)
{
    if (errorNumber == ENXIO)
        return QCoreApplication::translate("TraceFile", kUnreadPipe);
    return qt_error_string(errorNumber);
}

// The trace's words for people, on the trace's thread (QCoreApplication::translate is
// thread-safe, and the application object outlives the trace).
std::string noteText(const char *source)
{
    return QCoreApplication::translate(trace::kNotesContext, source).toStdString();
}

std::string endedLine(const TraceEnd &end)
{
    const QString name = end.path == "-" ? QCoreApplication::translate("TraceFile", "standard error")
                                         : QFile::decodeName(end.path.c_str());
    QString why;
    switch (end.cause) {
    case TraceEnd::Cause::WriteFailed: why = qt_error_string(end.error); break;
    case TraceEnd::Cause::FellBehind:
        why = QCoreApplication::translate("TraceFile", "it could not keep up with the wire");
        break;
    case TraceEnd::Cause::NotRead:
        why = QCoreApplication::translate("TraceFile", "its reader did not take it within %1 s at the end").arg(end.seconds);
        break;
    }
    return standardErrorLine(QCoreApplication::translate("TraceFile", "the trace to %1 ended: %2").arg(name, why))
        .toStdString();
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
        int errorNumber = 0;
        trace = TraceWriter::open(QFile::encodeName(options.trace).toStdString(), "veclan " VECLAN_VERSION, &reason,
                                  {.translate = noteText, .ended = endedLine}, &errorNumber);
        if (!trace)
            error = openFailure(errorNumber);
    }
    if (!trace)
        sayOnStandardError(QCoreApplication::translate("TraceFile", "cannot write the trace to %1: %2").arg(options.trace, error));
    return trace;
}

} // namespace veclan
