/*
 * Connects a socket within a deadline that a stop handle can cut short. ConnectBefore makes the
 * socket non-blocking, starts the connect, polls both handles and then restores blocking mode.
 * Failures return with the socket still non-blocking, so the caller should close it.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "socket_connect.h"

namespace {

using Clock = std::chrono::steady_clock;

[[nodiscard]] bool SetNonBlocking(int fd, bool nonBlocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

}  // namespace

int ConnectBefore(SocketHandle socket, const sockaddr* target, std::size_t targetLength,
                  Clock::time_point deadline, SocketHandle stop) {
    if (!SetNonBlocking(socket, true)) return errno;
    if (::connect(socket, target, static_cast<socklen_t>(targetLength)) != 0) {
        if (errno != EINPROGRESS) return errno;
        for (;;) {
            // Rounds up, so 0.4 ms left becomes a wait of 1 ms; rounding down would give 0 and a
            // timeout too early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return SOCKET_TIMED_OUT;
            std::array<pollfd, 2> watch{{{socket, POLLOUT, 0}, {stop, POLLIN, 0}}};
            const nfds_t count = stop != INVALID_SOCKET_HANDLE ? 2 : 1;
            const int ready = ::poll(watch.data(), count,
                                     static_cast<int>(std::min<long long>(left.count(), 60'000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return errno;
            // Stop is checked first, so it wins even when the connect finished in the same poll.
            if (count == 2 && watch[1].revents != 0) return SOCKET_STOPPED;
            if (watch[0].revents != 0) break;
        }
        int pending = 0;
        socklen_t length = sizeof pending;
        // Readiness only says the connect has ended; SO_ERROR says whether it succeeded.
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return errno;
        if (pending != 0) return pending;
    }
    if (!SetNonBlocking(socket, false)) return errno;
    return 0;
}
