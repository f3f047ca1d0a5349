#include "socket_address.h"
#include "tcp_listener.h"

UniqueSocket AcceptTcp(SocketHandle listener, int& error, bool& retry) {
    UniqueSocket client{::accept(listener, nullptr, nullptr)};
    if (!client) {
        error = ::WSAGetLastError();
        retry = error == WSAECONNRESET || error == WSAEINTR || error == WSAEWOULDBLOCK;
        return client;
    }
    (void)TurnOffNagle(client.get());
    return client;
}
