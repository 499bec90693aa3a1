#pragma once

// The machine on three raw connections to a running veclan, driven step by step by a test:
// each acknowledgement goes out alone and only once the answer before it has come, so that the
// controller reads the machine's bytes one at a time, as the test sent them.

#include "support/rawclient.h"

namespace veclan::test {

class VeclanProcess;

class RawMachine {
public:
    // Each wait for bytes gives up after waitMs.
    explicit RawMachine(int waitMs = 10000) : waitMs_(waitMs) {}

    bool connect(const VeclanProcess &veclan);
    // Waits for exactly n bytes on the port (0 for P5); false when fewer came in time.
    bool expect(int port, int n) { return ports_[port].readExactly(n, waitMs_).size() == n; }
    bool initialised() { return expect(0, 9) && expect(1, 1) && expect(2, 2); }
    bool ack(int n) { return ports_[0].send(QByteArray(n, '\0')); }
    // One acknowledgement and the answer it brings (P5: the given bytes, P6: the given bytes).
    bool step(int p5, int p6 = 0) { return ack(1) && expect(0, p5) && (p6 == 0 || expect(1, p6)); }
    // The handshake's three strobes answered, and the first frame with its strobes taken.
    bool handshake() { return step(3, 1) && step(2) && step(2) && step(78, 39); }
    // An orderly end: every acknowledgement sent reaches the controller before the end does.
    // A close with bytes left unread (the strobes this machine never took) would be a reset,
    // and the system drops what it had not delivered yet.
    void close();

private:
    int waitMs_;
    RawClient ports_[3];
};

} // namespace veclan::test
