#pragma once

#include <winsock2.h>

#include <chrono>
#include <utility>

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

// Connects the socket to target, giving up once bound has passed: a blocking connect to a
// Bluetooth device that is switched off can take very long. The socket is left blocking.
// Returns 0, or the socket layer's code (WSAETIMEDOUT when the bound passed).
[[nodiscard]] int ConnectWithin(SOCKET socket, const sockaddr* target, int targetLength,
                                std::chrono::milliseconds bound);
