/*
 * Asks the system about a raw descriptor with blocking polls and an ioctl that consume no input.
 */
#include "support/socketwaits.h"

#include "engine/error.h"

#include <poll.h>
#include <sys/ioctl.h>

namespace veclan::test {

bool waitForReset(int fd)
{
    for (int i = 0; i < 100; ++i) {
        pollfd p{fd, POLLIN, 0};
        // poll reports POLLERR and POLLHUP although only POLLIN is requested.
        if (::poll(&p, 1, 20) > 0 && (p.revents & (POLLERR | POLLHUP)))
            return true;
    }
    return false;
}

bool waitForInput(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 2000) > 0;
}

int waitingInput(int fd)
{
    int n = 0;
    // -1 means the query failed, 0 that nothing is unread.
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace veclan::test
