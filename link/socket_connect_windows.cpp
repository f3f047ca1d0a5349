/*
 * Connects a socket on Windows within a deadline that a stop handle can cut short. ConnectBefore
 * switches the socket to non-blocking, starts the connect and waits in select until it succeeds,
 * fails, is stopped or runs out of time. Blocking mode comes back only on success, so after a
 * failure the socket is fit only for closing.
 */
#include <winsock2.h>

#include <algorithm>

#include "socket_connect.h"

namespace {

using Clock = std::chrono::steady_clock;

int SetBlocking(SOCKET socket, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0 ? 0 : ::WSAGetLastError();
}

}  // namespace

int ConnectBefore(SocketHandle socket, const sockaddr* target, std::size_t targetLength,
                  Clock::time_point deadline, SocketHandle stop) {
    if (const int code = SetBlocking(socket, false); code != 0) return code;
    if (::connect(socket, target, static_cast<int>(targetLength)) != 0) {
        const int code = ::WSAGetLastError();
        // WSAEWOULDBLOCK means the connect is under way; any other code is final.
        if (code != WSAEWOULDBLOCK) return code;
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left <= 0) return SOCKET_TIMED_OUT;
            // Windows reports a connect that failed among the exceptions, not as writable.
            fd_set writable;
            fd_set failed;
            fd_set stopped;
            // select overwrites the sets with what is ready, so they are filled afresh on each
            // turn.
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_ZERO(&stopped);
            FD_SET(socket, &writable);
            FD_SET(socket, &failed);
            if (stop != INVALID_SOCKET_HANDLE) FD_SET(stop, &stopped);
            // Waits at most 60 s per turn, then the loop looks at the deadline again. A wait of
            // 2,500,000 microseconds splits into 2 s and 500,000 microseconds.
            const long long wait = std::min<long long>(left, 60'000'000);
            timeval limit{};
            limit.tv_sec = static_cast<long>(wait / 1'000'000);
            limit.tv_usec = static_cast<long>(wait % 1'000'000);
            // Windows ignores the first argument, so 0 will do.
            const int ready = ::select(0, &stopped, &writable, &failed, &limit);
            if (ready == SOCKET_ERROR) return ::WSAGetLastError();
            if (stop != INVALID_SOCKET_HANDLE && FD_ISSET(stop, &stopped)) return SOCKET_STOPPED;
            if (FD_ISSET(socket, &failed)) {
                int soError = 0;
                int length = sizeof soError;
                if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError),
                                 &length) != 0)
                    return ::WSAGetLastError();
                // A failed connect must not return 0, which the caller would take for success.
                return soError != 0 ? soError : WSAECONNREFUSED;
            }
            if (FD_ISSET(socket, &writable)) break;
        }
    }
    // The receive thread wants reads that wait for the robot.
    return SetBlocking(socket, true);
}
