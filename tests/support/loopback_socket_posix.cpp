/*
 * Implements the loopback helpers that need POSIX's own flags and option types, each with one
 * system call on a socket that the caller keeps.
 */
#include <sys/socket.h>
#include <sys/time.h>

#include "loopback_client.h"

bool ShutSending(SocketHandle socket) {
    return ::shutdown(socket, SHUT_WR) == 0;
}

bool ResetOnClose(SocketHandle socket) {
    // Lingering switched on with zero seconds makes close drop unsent data and send a reset.
    const linger abort{1, 0};
    return ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort) == 0;
}

std::ptrdiff_t SendWithoutWaiting(SocketHandle socket, std::string_view bytes) {
    // Without MSG_NOSIGNAL, sending on a broken connection would raise SIGPIPE and could end the
    // test program.
    const ssize_t taken = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return taken > 0 ? taken : -1;
}

bool BoundReceives(SocketHandle socket, std::chrono::milliseconds bound) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
    // The microseconds must stay below a million: 1500 ms becomes 1 s and 500000 µs.
    const timeval limit{static_cast<time_t>(micros / 1000000),
                        static_cast<suseconds_t>(micros % 1000000)};
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}
