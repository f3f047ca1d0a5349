// The loopback helpers over the BSD socket calls, which both platforms name alike; what differs
// is in loopback_socket_posix.cpp and loopback_socket_windows.cpp.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <utility>

#include "loopback_client.h"
#include "loopback_socket.h"

namespace {

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Winsock takes option values as char pointers, POSIX as void pointers: char serves both.
void SetIntOption(SocketHandle socket, int level, int option, int value) {
    (void)::setsockopt(socket, level, option, reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

UniqueSocket ConnectToLoopback(std::uint16_t port, int receiveBuffer) {
    UniqueSocket socket = NewTcpSocket();
    if (!socket) return socket;
    if (receiveBuffer > 0) SetIntOption(socket.get(), SOL_SOCKET, SO_RCVBUF, receiveBuffer);
    const sockaddr_in address = LoopbackAddress(port);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return UniqueSocket{};
    }
    SetIntOption(socket.get(), IPPROTO_TCP, TCP_NODELAY, 1);
    return socket;
}

LoopbackPort BindLoopbackPort(bool listening) {
    LoopbackPort bound;
    UniqueSocket socket = NewTcpSocket();
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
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
