#include <winsock2.h>
#include <ws2tcpip.h>

#include <utility>

#include "loopback_client.h"

UniqueSocket ConnectToLoopback(std::uint16_t port, int receiveBuffer) {
    UniqueSocket socket{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    if (!socket) return socket;
    if (receiveBuffer > 0) {
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF,
                     reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return UniqueSocket{};
    }
    const BOOL on = TRUE;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
    return socket;
}

LoopbackPort BindLoopbackPort(bool listening) {
    LoopbackPort bound;
    UniqueSocket socket{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (!socket ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(socket.get(), 1) != 0) ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return bound;
    }
    bound.socket = std::move(socket);
    bound.port = ntohs(address.sin_port);
    return bound;
}

bool ShutSending(SocketHandle socket) {
    return ::shutdown(socket, SD_SEND) == 0;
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
