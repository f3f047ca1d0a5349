#pragma once

// The bridge server's sockets as the platform has them: a handle, its move-only owner, the
// entry of a set that WaitForSockets watches (pollfd), and the socket layer that must be started
// before any socket is made (SocketLayer, whose error() is 0 when it is ready).

#ifdef _WIN32
#include <winsock2.h>

#include "winsock_windows.h"

using SocketHandle = SOCKET;
using OwnedSocket = UniqueSocket;
inline constexpr SocketHandle NO_SOCKET = INVALID_SOCKET;
using SocketLayer = WinsockSession;
#else
#include <poll.h>

#include "unique_fd.h"

using SocketHandle = int;
using OwnedSocket = UniqueFd;
inline constexpr SocketHandle NO_SOCKET = -1;
// POSIX sockets need no start.
class SocketLayer {
  public:
    [[nodiscard]] int error() const { return 0; }
};
#endif
