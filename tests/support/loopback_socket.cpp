// The loopback helpers over the socket calls both platforms name alike; what differs is in
// loopback_socket_posix.cpp and loopback_socket_windows.cpp.
#include <cstring>
#include <utility>

#include "loopback_client.h"
#include "socket_address.h"

namespace {

StreamAddress LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    StreamAddress target;
    target.family = AF_INET;
    target.type = SOCK_STREAM;
    std::memcpy(&target.address, &address, sizeof address);
    target.length = sizeof address;
    return target;
}

}  // namespace

UniqueSocket ConnectToLoopback(std::uint16_t port, int receiveBuffer) {
    const StreamAddress address = LoopbackAddress(port);
    UniqueSocket socket = OpenStreamSocket(address);
    if (!socket) return socket;
    if (receiveBuffer > 0) {
        // Winsock takes option values as char pointers, POSIX as void pointers: char serves both.
        (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF,
                           reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
    }
    if (::connect(socket.get(), address.get(), address.length) != 0) return UniqueSocket{};
    (void)TurnOffNagle(socket.get());
    return socket;
}

LoopbackPort BindLoopbackPort(bool listening) {
    LoopbackPort bound;
    const StreamAddress address = LoopbackAddress(0);
    UniqueSocket socket = OpenStreamSocket(address);
    if (!socket || ::bind(socket.get(), address.get(), address.length) != 0 ||
        (listening && ::listen(socket.get(), 1) != 0)) {
        return bound;
    }
    bound.port = LocalPort(socket.get());
    if (bound.port != 0) bound.socket = std::move(socket);
    return bound;
}
