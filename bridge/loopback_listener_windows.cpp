#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

#include "loopback_listener.h"
#include "system_error_text.h"

using loopback_listener::Failure;

namespace {

ListenerResult SystemFailure(const char* port, int code) {
    return Failure(port, SystemErrorText(code));
}

struct AddressListFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

ListenerResult OpenLoopbackListener(const char* port) {
    if (!loopback_listener::IsUsablePortText(port)) {
        return Failure(port, "The port must be a number from 1 to 65535");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Its result is a socket-layer code itself.
    if (int code = ::getaddrinfo(loopback_listener::ADDRESS, port, &hints, &found); code != 0) {
        return SystemFailure(port, code);
    }
    std::unique_ptr<addrinfo, AddressListFree> addresses(found);
    const addrinfo& first = *addresses;

    UniqueSocket socket{::socket(first.ai_family, first.ai_socktype, first.ai_protocol)};
    if (!socket) return SystemFailure(port, ::WSAGetLastError());
    // SO_REUSEADDR would let another program bind our port and take the editor's requests away;
    // this keeps the port ours alone while we listen.
    const BOOL on = TRUE;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        return SystemFailure(port, ::WSAGetLastError());
    }
    if (::bind(socket.get(), first.ai_addr, static_cast<int>(first.ai_addrlen)) != 0)
        return SystemFailure(port, ::WSAGetLastError());
    if (::listen(socket.get(), loopback_listener::BACKLOG) != 0)
        return SystemFailure(port, ::WSAGetLastError());

    ListenerResult result;
    result.socket = std::move(socket);
    return result;
}
