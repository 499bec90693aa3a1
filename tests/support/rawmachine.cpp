/*
 * Connects three sockets and later ends them in two passes: all sending sides shut first, then
 * each socket is drained and closed.
 */
#include "support/rawmachine.h"

#include "support/veclanprocess.h"

#include <QTest>

#include <sys/socket.h>

namespace veclan::test {

bool RawMachine::connect(const VeclanProcess &veclan)
{
    for (int i = 0; i < 3; ++i) {
        if (!ports_[i].connectTo(veclan.port(i)))
            return false;
    }
    return true;
}

void RawMachine::close()
{
    for (RawClient &c : ports_)
        ::shutdown(c.descriptor(), SHUT_WR);
    // A wait that times out is ignored, and the socket closes anyway.
    for (RawClient &c : ports_) {
        (void)QTest::qWaitFor([&c] { return c.poll(), c.peerClosed(); }, waitMs_);
        c.close();
    }
}

} // namespace veclan::test
