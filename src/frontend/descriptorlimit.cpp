#include "frontend/descriptorlimit.h"

#include <sys/resource.h>

namespace veclan {

void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    // Failing leaves the limit as it was, which still works, only for fewer clients.
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace veclan
