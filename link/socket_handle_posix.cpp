/*
 * Passes polling and the last error straight to the system.
 */
#include <cerrno>

#include "socket_poll.h"

int PollSockets(pollfd* watch, std::size_t count, int timeoutMs) {
    return ::poll(watch, static_cast<nfds_t>(count), timeoutMs);
}

int LastSocketError() {
    return errno;
}
