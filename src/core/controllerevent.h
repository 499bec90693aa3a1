#pragma once

// One thing the controller's thread tells the front end: a call of an operator channel or one of
// the controller's named events. Events travel in the order they happened and are applied on
// the front end's thread.

#include "core/operatorchannels.h"

#include <QString>

#include <cstdint>

namespace veclan {

struct ControllerEvent {
    enum class Kind : std::uint8_t {
        // operator channels
        LogColour,       // colour
        LogBold,
        LogLine,         // text
        StatusText,      // text
        Indicator,       // index, flag: ticked
        EditEnabled,     // index, flag: enabled
        Error,           // text
        // named events
        ImageLoaded,     // number: the load, text: the path, value: its size
        ImageRefused,    // number: the load, text: the reason
        ServerOpened,    // index, value: the port
        ServerFailed,    // index, text: the port text, detail: the reason
        ServerClosed,    // index
        ServersSettled,
        FrameSent,       // index: the block, value: the blocks, number: acknowledgements
        TransferFinished,
        RememberedName,  // text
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
    QString detail{};
};

} // namespace veclan
