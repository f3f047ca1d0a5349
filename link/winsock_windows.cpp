#include "winsock_windows.h"

WinsockSession::WinsockSession() {
    WSADATA data{};
    error_ = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (error_ != 0) return;
    // A layer that cannot give 2.2 still counts as started and must be released.
    if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
        ::WSACleanup();
        error_ = WSAVERNOTSUPPORTED;
    }
}

WinsockSession::~WinsockSession() {
    if (error_ == 0) ::WSACleanup();
}

WinsockSession& WinsockSession::operator=(WinsockSession&& other) noexcept {
    if (this != &other) {
        if (error_ == 0) ::WSACleanup();
        error_ = std::exchange(other.error_, NOT_STARTED);
    }
    return *this;
}

namespace {

int SetBlocking(SOCKET socket, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0 ? 0 : ::WSAGetLastError();
}

}  // namespace

int ConnectWithin(SOCKET socket, const sockaddr* target, int targetLength,
                  std::chrono::milliseconds bound) {
    if (const int code = SetBlocking(socket, false); code != 0) return code;
    if (::connect(socket, target, targetLength) != 0) {
        const int code = ::WSAGetLastError();
        if (code != WSAEWOULDBLOCK) return code;
        // Windows reports a connect that failed among the exceptions, not as writable.
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
        timeval limit{};
        limit.tv_sec = micros > 0 ? static_cast<long>(micros / 1'000'000) : 0;
        limit.tv_usec = micros > 0 ? static_cast<long>(micros % 1'000'000) : 0;
        const int ready = ::select(0, nullptr, &writable, &failed, &limit);
        if (ready == SOCKET_ERROR) return ::WSAGetLastError();
        if (ready == 0) return WSAETIMEDOUT;
        if (FD_ISSET(socket, &failed)) {
            int soError = 0;
            int length = sizeof soError;
            if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError),
                             &length) != 0)
                return ::WSAGetLastError();
            return soError != 0 ? soError : WSAECONNREFUSED;
        }
    }
    // The receive thread wants reads that wait for the robot.
    return SetBlocking(socket, true);
}
