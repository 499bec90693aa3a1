#pragma once

// Everything the controller says to or asks of its operator, so that the window and the
// headless front end can both drive the same controller. Servers are numbered 0, 1, 2 for
// P5, P6, P7 (Server0..Server2, CBox5..CBox7, Edit5..Edit7).

#include "core/reason.h"

#include <QString>

namespace veclan {

enum class LogColour { Green, Red };

class OperatorChannels {
public:
    virtual ~OperatorChannels() = default;

    // The operator log keeps current attributes: a colour and a weight. Setting them changes
    // nothing already logged; each appended line takes them as they are at that moment.
    virtual void setLogColour(LogColour colour) = 0;
    virtual void setLogBold() = 0;
    virtual void appendLogLine(const QString &line) = 0;

    virtual void setStatusText(const QString &text) = 0;

    virtual void setIndicator(int server, bool ticked) = 0;
    virtual void setPortEditEnabled(int server, bool enabled) = 0;

    // An error that ended a handler. Called after the handler has unwound; the reason is shown
    // once control is back in the event loop, never from inside this call. A front end that
    // speaks to a person tells a refusal of the program's own from its pattern, in the person's
    // language; every other reason, and every line that scripts read, as its text.
    virtual void showError(const Reason &reason) = 0;

    // Log lines came faster than the front end could show them, and `count` of them were left
    // out rather than queued (a flood of connections). Said in the program's own words; in the
    // log unless a front end says it elsewhere.
    virtual void logLinesLeftOut(qint64 count);
};

// The channels as the controller uses them: also the clock that stamps the connection lines,
// read where the event happens, on the controller's own thread.
class ControllerChannels : public OperatorChannels {
public:
    // The current local time of day in the user's long time format, without the date.
    virtual QString timeOfDay() const = 0;
};

} // namespace veclan
