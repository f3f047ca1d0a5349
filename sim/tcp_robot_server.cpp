#include "tcp_robot_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "system_error_text.h"
#include "virtual_buggy.h"

bool TcpRobotServer::Listen(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string where = host + ":" + std::to_string(port);
    if (const int status =
            ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        status != 0) {
        problem = "Cannot listen on " + where + ": " + ::gai_strerror(status);
        return false;
    }
    UniqueFd fd{::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol)};
    const int on = 1;
    const bool ok = fd && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                    ::bind(fd.get(), found->ai_addr, found->ai_addrlen) == 0 &&
                    ::listen(fd.get(), 8) == 0;
    const int error = errno;
    ::freeaddrinfo(found);
    if (!ok) {
        problem = "Cannot listen on " + where + ": " + SystemErrorText(error);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        boundPort =
            ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
    stopEvent = UniqueFd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    if (!stopEvent) {
        problem = "Cannot listen on " + where + ": " + SystemErrorText(errno);
        return false;
    }
    listener = std::move(fd);
    acceptThread = std::jthread([this] { AcceptLoop(); });
    return true;
}

void TcpRobotServer::Stop() {
    if (!acceptThread.joinable()) return;
    const std::uint64_t one = 1;
    (void)!::write(stopEvent.get(), &one, sizeof one);
    acceptThread.join();
    listener.reset();
    boundPort = 0;
}

void TcpRobotServer::AcceptLoop() {
    for (;;) {
        std::array<pollfd, 2> watch{pollfd{listener.get(), POLLIN, 0},
                                    pollfd{stopEvent.get(), POLLIN, 0}};
        if (::poll(watch.data(), watch.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watch[1].revents != 0) return;
        UniqueFd client{::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)};
        if (!client) {
            // A caller that gave up before we took it is no reason to stop; anything else
            // (out of descriptors) would only repeat at once, so the listener stops.
            if (errno == ECONNABORTED || errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        const int on = 1;
        (void)::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (!buggy.Serve(std::move(client))) return;
    }
}
