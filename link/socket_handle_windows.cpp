/*
 * Starts and releases Winsock, and wraps its polling and error calls. An error_ of 0 means this
 * object owes one WSACleanup.
 */
#include "socket_poll.h"

WinsockSession::WinsockSession() {
    WSADATA data{};
    error_ = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (error_ != 0) return;
    // A layer that cannot give 2.2 still counts as started and must be released.
    if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
        ::WSACleanup();
        // A non-zero code also keeps the destructor from releasing the layer a second time.
        error_ = WSAVERNOTSUPPORTED;
    }
}

WinsockSession::~WinsockSession() {
    if (error_ == 0) ::WSACleanup();
}

WinsockSession& WinsockSession::operator=(WinsockSession&& other) noexcept {
    if (this != &other) {
        if (error_ == 0) ::WSACleanup();
        // The other object's duty to release moves here, so its destructor does nothing.
        error_ = std::exchange(other.error_, NOT_STARTED);
    }
    return *this;
}

int PollSockets(pollfd* watch, std::size_t count, int timeoutMs) {
    return ::WSAPoll(watch, static_cast<ULONG>(count), timeoutMs);
}

int LastSocketError() {
    return ::WSAGetLastError();
}
