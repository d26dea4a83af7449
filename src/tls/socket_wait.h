#pragma once
// Waiting on a non-blocking socket with a deadline, for the mail client and
// the TLS layer under it: every wait ends at the deadline, whatever the peer does.

#include <chrono>

using SteadyClock = std::chrono::steady_clock;

// Milliseconds from now to the deadline, 0 when it has passed, as poll takes them.
int millisecondsLeft(SteadyClock::time_point deadline);

// Waits until the socket is ready for the events (POLLIN, POLLOUT); false when
// the deadline passed first or the wait failed.
bool waitForSocket(int socket, short events, SteadyClock::time_point deadline);
