#pragma once

// One thing the controller's thread tells the front end: a call of an operator channel, the
// progress of a transfer, or one of the controller's named events. Events travel in the order
// they happened and are applied on the front end's thread. The channels' calls and progress
// are plain values, which the queue can coalesce and, in a flood, leave out; a named event is
// what the front end's thread is to do, made where the event happened.

#include "core/operatorchannels.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace veclan {

class ControllerThread;

struct ControllerEvent {
    enum class Kind : std::uint8_t {
        // operator channels
        LogColour,       // colour
        LogBold,
        LogLine,         // text
        StatusText,      // text
        Indicator,       // index, flag: ticked
        EditEnabled,     // index, flag: enabled
        Error,           // text, pattern, arguments: a Reason
        FrameSent,       // index: the block, value: the blocks, number: acknowledgements
        Named,           // named
        // A stretch of log lines left out of a flood: number: how many; what the calls left out
        // leave behind: colour and flag (true: a colour was set), index (1: bold was set), and
        // value: the indicators they set, two bits each (ticked, set) for servers 0 to 2.
        LinesLeftOut,
    };

    Kind kind;
    int index = 0;
    bool flag = false;
    LogColour colour = LogColour::Green;
    int value = 0;
    std::uint64_t number = 0;
    QString text{};
    QString pattern{};
    QStringList arguments{};
    std::function<void(ControllerThread &)> named{};
};

} // namespace veclan
