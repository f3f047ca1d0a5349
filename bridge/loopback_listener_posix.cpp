#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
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
    if (int code = ::getaddrinfo(loopback_listener::ADDRESS, port, &hints, &found); code != 0) {
        if (code == EAI_SYSTEM) return SystemFailure(port, errno);
        return Failure(port, ::gai_strerror(code));
    }
    std::unique_ptr<addrinfo, AddressListFree> addresses(found);
    const addrinfo& first = *addresses;

    UniqueFd socket{::socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC, first.ai_protocol)};
    if (!socket) return SystemFailure(port, errno);
    // Lets a restarted program listen again while connections of the last run linger in
    // TIME_WAIT; on Linux it does not let two programs listen on the same port.
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket.get(), first.ai_addr, first.ai_addrlen) != 0)
        return SystemFailure(port, errno);
    if (::listen(socket.get(), loopback_listener::BACKLOG) != 0) return SystemFailure(port, errno);

    ListenerResult result;
    result.socket = std::move(socket);
    return result;
}
