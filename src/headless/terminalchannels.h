#pragma once

// The operator channels of the headless front end: log lines and status texts on standard
// output, errors on standard error, one line each. Colours and bold become ANSI attributes only
// where TerminalStyle allows them, so that pipes, files, NO_COLOR and dumb terminals get the
// plain texts.

#include "core/operatorchannels.h"

#include <QElapsedTimer>
#include <QString>

#include <array>
#include <cstdio>
#include <memory>

namespace veclan {

class OutputBacklog;

class TerminalChannels : public OperatorChannels {
public:

    explicit TerminalChannels(std::FILE *out = stdout, std::FILE *err = stderr);
    // Gives a reader of standard output a moment for the lines still kept for it.
    ~TerminalChannels() override;

    void setLogColour(LogColour colour) override;
    void setLogBold() override { bold_ = true; }
    void appendLogLine(const QString &line) override;
    void setStatusText(const QString &text) override;
    void setIndicator(int server, bool ticked) override;
    void setPortEditEnabled(int server, bool enabled) override;
    // The reason's text as the controller gives it, the same in every locale: scripts read it.
    void showError(const Reason &reason) override;
    // On standard error, where the program's own remarks go, not among the log's lines.
    void logLinesLeftOut(qint64 count) override;

    // An error that repeats the last one written is written again only after this long: a
    // client flooding P5 while P6 has no client raises the same error for every byte, and a
    // line per byte would bury everything else and hold the event loop on standard error.
    // Only the errors of one flood are quieted so, not those of separate commands: each load
    // ends with its outcome (loadAnswered), and the next error is written whatever it repeats,
    // so that a script's every `open` gets its answer.
    static constexpr qint64 kRepeatQuietMs = 1000;
    void loadAnswered() { lastError_.clear(); }

    // After a transfer has finished, every 256th acknowledgement that follows sets the same
    // status text again; a flood of them would write a line each. Those repeats are written
    // once per transfer: the text shown at the end is dropped until a frame goes out again or
    // another text is shown.
    void transferFinished() { quietStatus_ = lastStatus_; }
    void frameSent() { quietStatus_.clear(); }

    // A line of its own on standard error, for the front end's own remarks.
    void remark(const QString &text);

    bool indicator(int server) const { return indicators_[static_cast<std::size_t>(server)]; }
    bool portEditEnabled(int server) const { return editEnabled_[static_cast<std::size_t>(server)]; }

    // Set while a progress line stands on standard error, so the next line first clears it.
    // Drawn only where standard error is a terminal that can erase a line.
    void setProgressShown(bool shown) { progressShown_ = shown; }
    void clearProgress();
    bool errIsTerminal() const { return errTerminal_; }
    std::FILE *err() const { return err_; }

private:
    void writeLine(std::FILE *stream, const QByteArray &line);

    std::array<bool, 3> editEnabled_{true, true, true};
    std::array<bool, 3> indicators_{};
    std::FILE *out_;
    std::FILE *err_;
    bool ansi_;
    bool errTerminal_;
    bool progressShown_ = false;
    bool outClosed_ = false;   // its reader went away: lines for it are dropped
    // Standard output's lines, which never wait for its reader.
    std::unique_ptr<OutputBacklog> outBacklog_;
    enum class Colour { Default, Green, Red } colour_ = Colour::Default;
    bool bold_ = false;
    QString lastStatus_;
    QString quietStatus_;
    QByteArray lastError_;
    QElapsedTimer lastErrorWritten_;
};

} // namespace veclan
