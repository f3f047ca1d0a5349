#include "loopback_listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "system_error_text.h"

namespace {

constexpr const char* LOOPBACK_ADDRESS = "127.0.0.1";
// A small queue is enough: connections are taken as soon as they arrive.
constexpr int LISTEN_BACKLOG = 3;

ListenerResult Failure(const char* port, const char* reason) {
    ListenerResult result;
    result.problem =
        std::string("Cannot listen on ") + LOOPBACK_ADDRESS + ":" + port + ": " + reason + "\r\n";
    return result;
}

ListenerResult SystemFailure(const char* port, int code) {
    return Failure(port, SystemErrorText(code).c_str());
}

struct AddressListFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// The resolver takes "" and "0" as "any port" and wraps numbers beyond 65535 silently; the
// editor could then never find us. "0" stays allowed on purpose: it asks for a free port.
bool IsUsablePortText(std::string_view port) {
    if (port.empty()) return false;
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return true;  // a name
    unsigned long value = 0;
    for (char digit : port) {
        value = value * 10 + static_cast<unsigned long>(digit - '0');
        if (value > 65535) return false;
    }
    return true;
}

}  // namespace

ListenerResult OpenLoopbackListener(const char* port) {
    if (!IsUsablePortText(port)) {
        return Failure(port, "The port must be a number from 1 to 65535");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int code = ::getaddrinfo(LOOPBACK_ADDRESS, port, &hints, &found); code != 0) {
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
    if (::listen(socket.get(), LISTEN_BACKLOG) != 0) return SystemFailure(port, errno);

    ListenerResult result;
    result.socket = std::move(socket);
    return result;
}
