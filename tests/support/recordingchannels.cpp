/*
 * Turns each operator call into state a test can inspect plus one text entry in calls, which keeps
 * the order across all kinds of call. Colour and bold are running attributes: the setters change
 * them, and appendLogLine() copies their current values into the new line. Hooks run last, after
 * both records are made.
 */
#include "support/recordingchannels.h"

namespace veclan::test {

namespace {

QString colourName(std::optional<LogColour> colour)
{
    if (!colour)
        return QStringLiteral("default");
    return *colour == LogColour::Green ? QStringLiteral("green") : QStringLiteral("red");
}

} // namespace

QString LogLine::styled() const
{
    return (bold ? QStringLiteral("bold ") : QStringLiteral("regular ")) + colourName(colour)
        + QStringLiteral(": ") + text;
}

void RecordingChannels::setLogColour(LogColour c)
{
    colour = c;
    calls << QStringLiteral("colour ") + colourName(c);
}

// Nothing here clears bold again, so later lines stay bold until the field itself is reset.
void RecordingChannels::setLogBold()
{
    bold = true;
    calls << QStringLiteral("bold");
}

void RecordingChannels::appendLogLine(const QString &line)
{
    log.push_back({line, colour, bold});
    calls << QStringLiteral("append ") + line;
    // The hook gets a reference into log, which another append from inside the hook may
    // invalidate.
    if (onAppend)
        onAppend(log.back());
}

void RecordingChannels::setStatusText(const QString &text)
{
    statusTexts << text;
    calls << QStringLiteral("status ") + text;
    if (onStatus)
        onStatus(text);
}

void RecordingChannels::setIndicator(int server, bool ticked)
{
    // A server outside 0 to 2 makes at() throw before the call is recorded.
    indicators.at(static_cast<std::size_t>(server)) = ticked;
    calls << (ticked ? QStringLiteral("tick ") : QStringLiteral("untick ")) + QString::number(server);
}

void RecordingChannels::setPortEditEnabled(int server, bool enabled)
{
    editEnabled.at(static_cast<std::size_t>(server)) = enabled;
    calls << QStringLiteral("edit %1 %2").arg(server).arg(enabled ? QStringLiteral("on") : QStringLiteral("off"));
}

QString RecordingChannels::timeOfDay() const
{
    calls << QStringLiteral("time");
    return clock;
}

void RecordingChannels::showError(const Reason &reason)
{
    errors << reason.text;
    reasons << reason;
    calls << QStringLiteral("error ") + reason.text;
    if (onError)
        onError(reason.text);
}

QStringList RecordingChannels::styledLog() const
{
    QStringList out;
    for (const LogLine &l : log)
        out << l.styled();
    return out;
}

QStringList RecordingChannels::logTexts() const
{
    QStringList out;
    for (const LogLine &l : log)
        out << l.text;
    return out;
}

} // namespace veclan::test
