#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "system_error_text.h"
#include "tcp_listener.h"

TcpListener ListenOnTcp(const std::string& host, std::uint16_t port) {
    TcpListener result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string where = host + ":" + std::to_string(port);
    if (const int status =
            ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        status != 0) {
        result.problem = "Cannot listen on " + where + ": " + ::gai_strerror(status);
        return result;
    }
    UniqueSocket fd{
        ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol)};
    const int on = 1;
    const bool ok = fd && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                    ::bind(fd.get(), found->ai_addr, found->ai_addrlen) == 0 &&
                    ::listen(fd.get(), 8) == 0;
    const int error = errno;
    ::freeaddrinfo(found);
    if (!ok) {
        result.problem = "Cannot listen on " + where + ": " + SystemErrorText(error);
        return result;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        result.boundPort =
            ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
    result.socket = std::move(fd);
    return result;
}

UniqueSocket AcceptTcp(SocketHandle listener, int& error, bool& retry) {
    UniqueSocket client{::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)};
    if (!client) {
        error = errno;
        retry = error == ECONNABORTED || error == EINTR || error == EAGAIN;
        return client;
    }
    const int on = 1;
    (void)::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return client;
}
