#include <sys/socket.h>

#include "loopback_client.h"

bool ShutSending(SocketHandle socket) {
    return ::shutdown(socket, SHUT_WR) == 0;
}

std::ptrdiff_t SendWithoutWaiting(SocketHandle socket, std::string_view bytes) {
    const ssize_t taken = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return taken > 0 ? taken : -1;
}
