#pragma once

// veclan-probe as the emulated machine for tests that run the program, with its report kept
// for the failure messages.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace veclan::test {

class VeclanProcess;

class ProbeProcess {
public:
    explicit ProbeProcess(QString program) : program_(std::move(program)) {}

    // The environment it starts with (the test's own by default).
    void setEnvironment(const QProcessEnvironment &environment) { process_.setProcessEnvironment(environment); }
    // Connects to the controller's three ports and loads, writing the image to out.
    void start(const VeclanProcess &veclan, const QString &out, const QStringList &extra = {});
    // True for a complete, correct load within timeoutMs.
    bool finishedOk(int timeoutMs = 60000);
    QString report() const { return report_; }
    // Once finished: 1 for a protocol violation, as the probe tells it.
    int exitCode() const { return process_.exitCode(); }
    // A number from the probe's report, such as "reconnects"; -1 when it is missing.
    int figure(const QString &name) const;

private:
    QString program_;
    QProcess process_;
    QString report_;
};

} // namespace veclan::test
