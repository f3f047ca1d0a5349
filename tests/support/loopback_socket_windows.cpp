#include <winsock2.h>

#include "loopback_client.h"

bool ShutSending(SocketHandle socket) {
    return ::shutdown(socket, SD_SEND) == 0;
}

bool ResetOnClose(SocketHandle socket) {
    const linger abort{1, 0};
    return ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                        sizeof abort) == 0;
}

std::ptrdiff_t SendWithoutWaiting(SocketHandle socket, std::string_view bytes) {
    // Winsock has no per-call flag for it: the socket is non-blocking for this one send.
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) return -1;
    const int taken = ::send(socket, bytes.data(), static_cast<int>(bytes.size()), 0);
    nonBlocking = 0;
    ::ioctlsocket(socket, FIONBIO, &nonBlocking);
    return taken > 0 ? taken : -1;
}

bool BoundReceives(SocketHandle socket, std::chrono::milliseconds bound) {
    // In milliseconds here, where POSIX takes a timeval.
    const DWORD limit = static_cast<DWORD>(bound.count());
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                        sizeof limit) == 0;
}
