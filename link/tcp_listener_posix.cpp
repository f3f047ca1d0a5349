#include <sys/socket.h>

#include <cerrno>

#include "socket_address.h"
#include "tcp_listener.h"

UniqueSocket AcceptTcp(SocketHandle listener, int& error, bool& retry) {
    UniqueSocket client{::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)};
    if (!client) {
        error = errno;
        retry = error == ECONNABORTED || error == EINTR || error == EAGAIN;
        return client;
    }
    (void)TurnOffNagle(client.get());
    return client;
}
