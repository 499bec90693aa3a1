#pragma once

// ControllerChannels that remember everything said to the operator: each log line with the
// attributes it took, the status texts, the indicators, the port edits and the errors, plus
// the order of every call. The clock is fixed, and the port edits hold what a test types.

#include "core/operatorchannels.h"

#include <QStringList>

#include <array>
#include <functional>
#include <optional>

namespace veclan::test {

struct LogLine {
    QString text;
    std::optional<LogColour> colour;   // nothing: the log's colour at start
    bool bold = false;

    // "bold red: text", "regular default: text"
    QString styled() const;
};

class RecordingChannels : public ControllerChannels {
public:
    void setLogColour(LogColour colour) override;
    void setLogBold() override;
    void appendLogLine(const QString &line) override;
    void setStatusText(const QString &text) override;
    void setIndicator(int server, bool ticked) override;
    void setPortEditEnabled(int server, bool enabled) override;
    QString timeOfDay() const override;
    void showError(const Reason &reason) override;

    // Every log line as LogLine::styled() gives it, oldest first.
    QStringList styledLog() const;
    QStringList logTexts() const;

    std::vector<LogLine> log;
    QStringList statusTexts;
    QStringList errors;     // the texts of the errors
    QList<Reason> reasons;   // the errors with their patterns
    std::array<bool, 3> indicators{};
    // What the port edits hold: the texts a test starts the controller with.
    std::array<QString, 3> editTexts{QStringLiteral("30360"), QStringLiteral("30361"), QStringLiteral("30362")};
    std::array<bool, 3> editEnabled{true, true, true};
    QString clock = QStringLiteral("12:34:56");

    // Every call in order: "colour red", "bold", "time", "append <text>", "status <text>",
    // "tick 0", "untick 0", "edit 0 off", "edit 0 on", "error <text>".
    mutable QStringList calls;

    // Runs after each line is recorded, so that a test can look at the state at that moment.
    std::function<void(const LogLine &)> onAppend;
    // Runs after each status text is recorded; it may throw, as a failing step of the handler.
    std::function<void(const QString &)> onStatus;
    // Runs after each error is recorded, as the error box would show it.
    std::function<void(const QString &)> onError;

    // The current attributes.
    std::optional<LogColour> colour;
    bool bold = false;
};

} // namespace veclan::test
