#pragma once

#include <cerrno>

#include "unique_fd.h"

using SocketHandle = int;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;

// A socket is a descriptor like any other here.
using UniqueSocket = UniqueFd;

// POSIX sockets need nothing started before them.
class SocketLayer {
  public:
    [[nodiscard]] int error() const { return 0; }
};

// The code reported to the window when the robot closes its end of the stream.
inline constexpr int LINK_CLOSED_BY_ROBOT = ECONNRESET;
// A write while no stream is open.
inline constexpr int SOCKET_NOT_CONNECTED = ENOTCONN;
// A wait that reached its deadline, and one that a stop ended.
inline constexpr int SOCKET_TIMED_OUT = ETIMEDOUT;
inline constexpr int SOCKET_STOPPED = ECANCELED;
// A wait that a signal broke off, to be tried again.
inline constexpr int SOCKET_INTERRUPTED = EINTR;
// A stream refused because its server is shutting down.
inline constexpr int SOCKET_SHUT_DOWN = ESHUTDOWN;
// A connect that nobody answered, and one to a host that cannot be reached.
inline constexpr int SOCKET_REFUSED = ECONNREFUSED;
inline constexpr int SOCKET_HOST_UNREACHABLE = EHOSTUNREACH;
