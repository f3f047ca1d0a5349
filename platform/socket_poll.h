#pragma once

#include <cstddef>

// poll over sockets and wake-up events: poll on POSIX, WSAPoll on Windows, with the same
// pollfd, POLLIN and POLLOUT on both.
#if defined(_WIN32)
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include "socket_handle.h"

// Like poll: the number of entries with events, 0 when timeoutMs (-1: none) passed first, -1
// on failure (LastSocketError says why).
[[nodiscard]] int PollSockets(pollfd* watch, std::size_t count, int timeoutMs);

// The system's code for the last socket call that failed on this thread.
[[nodiscard]] int LastSocketError();
