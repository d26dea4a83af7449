#include "tls/socket_wait.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>

int millisecondsLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), INT_MAX));
}

bool waitForSocket(int socket, short events, SteadyClock::time_point deadline) {
    for (;;) {
        pollfd fd{socket, events, 0};
        const int ready = ::poll(&fd, 1, millisecondsLeft(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}
