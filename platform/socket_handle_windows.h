#pragma once

#include <winsock2.h>

#include <utility>

#include "unique_handle.h"

using SocketHandle = SOCKET;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = INVALID_SOCKET;

struct WindowsSocketTraits {
    using Handle = SOCKET;
    static constexpr SOCKET INVALID = INVALID_SOCKET;
    static void Close(SOCKET socket) { ::closesocket(socket); }
};

// Closes a socket exactly once, as UniqueFd does a descriptor.
using UniqueSocket = UniqueHandle<WindowsSocketTraits>;

// Keeps the socket layer started (version 2.2) for as long as it lives; every socket is made
// and closed inside one.
class WinsockSession {
  public:
    WinsockSession();
    ~WinsockSession();
    WinsockSession(WinsockSession&& other) noexcept
        : error_(std::exchange(other.error_, NOT_STARTED)) {}
    WinsockSession& operator=(WinsockSession&& other) noexcept;
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;

    // 0 while the socket layer is started, else the code its start-up failed with.
    [[nodiscard]] int error() const { return error_; }

  private:
    static constexpr int NOT_STARTED = -1;  // moved from: nothing to release
    int error_ = NOT_STARTED;
};

// Every socket is made and closed while one is alive; the stream to the robot carries its own.
using SocketLayer = WinsockSession;

inline constexpr int LINK_CLOSED_BY_ROBOT = WSAECONNRESET;
inline constexpr int SOCKET_NOT_CONNECTED = WSAENOTCONN;
inline constexpr int SOCKET_TIMED_OUT = WSAETIMEDOUT;
inline constexpr int SOCKET_STOPPED = WSAECANCELLED;
inline constexpr int SOCKET_INTERRUPTED = WSAEINTR;
inline constexpr int SOCKET_SHUT_DOWN = WSAESHUTDOWN;
inline constexpr int SOCKET_REFUSED = WSAECONNREFUSED;
inline constexpr int SOCKET_HOST_UNREACHABLE = WSAEHOSTUNREACH;
