#pragma once

// The probe as the emulated machine for one whole load, started so that other clients may come
// and go on P6 and P7 while it loads. A client that connects while the readiness mask is
// complete reruns the link initialisation, and the probe rightly takes a second one in the
// middle of its load for a fault. So the load goes: "start" clears the mask, the probe
// connects its three ports, a spare client joins P5, the image is loaded (the mask completes:
// the initialisation goes to the probe), and the spare client leaves again, which clears P5's
// bit for good. From then on connects to P6 and P7 leave the probe's load alone.

#include "faults/veclanchild.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace veclan::test {

class ProbeLoad {
public:
    ProbeLoad(VeclanChild &veclan, QString probeProgram, QString outFile);
    ~ProbeLoad();

    // Clears the readiness mask and connects the probe; true once its three connections are
    // logged. Clients that connect after this and before load() do not disturb it.
    bool connect(const QStringList &extraArguments = {});
    // Loads the image; true once the probe has its initialisation and P5's bit is clear.
    bool load(const QString &romPath);
    // Waits for the probe to end; true when it completed a load without a fault.
    bool finished(int timeoutMs);
    // What the probe reported when it did not finish well.
    QString complaint();
    QByteArray received() const;

private:
    VeclanChild &veclan_;
    QString program_;
    QString outFile_;
    QProcess probe_;
};

// Loads the image while a client on each port is connected, so that the link initialisation
// goes out, and leaves P5's readiness bit clear afterwards by a spare client that joins P5 and
// leaves again. True once the spare's disconnect is logged.
bool loadAndClearP5Bit(VeclanChild &veclan, const QString &romPath);

// The image as the probe writes it out: the blocks it received, 256 bytes each.
QByteArray wholeBlocks(const QByteArray &image);

} // namespace veclan::test
