#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "socket_connect.h"
#include "tcp_transport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Connects one resolved address, waiting until the deadline at most; 0 or the system's code.
int ConnectAddress(const addrinfo& address, Clock::time_point deadline, UniqueSocket& out) {
    UniqueSocket fd{
        ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol)};
    if (!fd) return errno;
    if (const int code = ConnectBefore(fd.get(), address.ai_addr, address.ai_addrlen, deadline);
        code != 0)
        return code;
    const int on = 1;
    if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return errno;
    out = std::move(fd);
    return 0;
}

}  // namespace

StreamResult OpenTcpStream(const std::string& host, std::uint16_t port,
                           std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        status != 0) {
        return TcpHostNotFound(host, ::gai_strerror(status));
    }
    int lastError = EHOSTUNREACH;
    UniqueSocket stream;
    for (const addrinfo* a = found; a != nullptr && !stream; a = a->ai_next) {
        lastError = ConnectAddress(*a, deadline, stream);
    }
    ::freeaddrinfo(found);
    if (stream) {
        StreamResult result;
        result.stream = std::move(stream);
        return result;
    }
    return TcpConnectFailure(host, port, lastError, bound);
}
