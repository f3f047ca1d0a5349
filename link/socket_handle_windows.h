#pragma once

#include <winsock2.h>

#include <utility>

using SocketHandle = SOCKET;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = INVALID_SOCKET;

// Move-only owner of a socket, the Windows twin of UniqueFd.
class UniqueSocket {
  public:
    UniqueSocket() = default;
    explicit UniqueSocket(SOCKET socket) : socket_(socket) {}
    ~UniqueSocket() { reset(); }

    UniqueSocket(UniqueSocket&& other) noexcept : socket_(other.release()) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;

    [[nodiscard]] SOCKET get() const { return socket_; }
    [[nodiscard]] bool valid() const { return socket_ != INVALID_SOCKET; }
    explicit operator bool() const { return valid(); }

    [[nodiscard]] SOCKET release() { return std::exchange(socket_, INVALID_SOCKET); }
    void reset(SOCKET socket = INVALID_SOCKET) {
        if (SOCKET old = std::exchange(socket_, socket); old != INVALID_SOCKET) ::closesocket(old);
    }

  private:
    SOCKET socket_ = INVALID_SOCKET;
};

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
