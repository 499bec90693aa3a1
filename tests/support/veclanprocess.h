#pragma once

// The built program as a child process for tests: its standard output and error as lines,
// waits for a line with a deadline, commands on its standard input, and the TCP ports that its
// three servers report at start (tests start it on port 0, so the system picks free ones).

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace veclan::test {

class VeclanProcess {
public:
    explicit VeclanProcess(QString program);
    ~VeclanProcess();

    // Starts the program; false when it could not be started.
    bool start(const QStringList &arguments);
    // The folder it starts in (the test's own by default).
    void setWorkingDirectory(const QString &folder) { process_.setWorkingDirectory(folder); }
    // The environment it starts with (the test's own by default).
    void setEnvironment(const QProcessEnvironment &environment) { process_.setProcessEnvironment(environment); }
    // Waits for the three start lines and keeps their ports; false on timeout.
    bool waitForServers(int timeoutMs = 10000);
    quint16 port(int server) const { return ports_[static_cast<std::size_t>(server)]; }
    QString portsArgument() const;   // "P5,P6,P7" for the probe

    void command(const QString &line);
    // Waits until a line of standard output (or error) matches; returns it, or an empty string.
    QString waitForOutput(const QRegularExpression &pattern, int timeoutMs = 10000);
    QString waitForError(const QRegularExpression &pattern, int timeoutMs = 10000);
    // Waits for count more lines of standard output that match, each within timeoutMs.
    bool waitForLines(const QRegularExpression &pattern, int count, int timeoutMs = 10000);
    bool waitForExit(int timeoutMs = 10000);
    int exitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
    qint64 pid() const { return process_.processId(); }

    QStringList outputLines();
    QStringList errorLines();

private:
    QString waitFor(QStringList &lines, QProcess::ProcessChannel channel,
                    const QRegularExpression &pattern, int timeoutMs);
    void collect();

    QProcess process_;
    QString program_;
    QStringList out_, err_;
    QByteArray outPartial_, errPartial_;
    qsizetype outSeen_ = 0, errSeen_ = 0;
    std::array<quint16, 3> ports_{};
};

} // namespace veclan::test
