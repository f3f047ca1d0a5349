#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "system_error_text.h"
#include "tcp_transport.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Where(const std::string& host, std::uint16_t port) {
    return host + ":" + std::to_string(port);
}

StreamResult Failure(int code, std::string reason) {
    StreamResult result;
    result.errorCode = code;
    result.reason = std::move(reason) + "\r\n";
    return result;
}

[[nodiscard]] bool SetBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Connects one resolved address, waiting until the deadline at most; 0 or an errno-style code.
int ConnectBefore(const addrinfo& address, Clock::time_point deadline, UniqueFd& out) {
    UniqueFd fd{::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                         address.ai_protocol)};
    if (!fd) return errno;
    if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return errno;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return ETIMEDOUT;
            pollfd watch{fd.get(), POLLOUT, 0};
            const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return errno;
            if (ready == 0) return ETIMEDOUT;
            break;
        }
        int pending = 0;
        socklen_t length = sizeof pending;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return errno;
        if (pending != 0) return pending;
    }
    if (!SetBlocking(fd.get())) return errno;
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
        return Failure(EHOSTUNREACH, "The robot's host name " + host + " could not be found (" +
                                         ::gai_strerror(status) +
                                         "). Check the name after tcp: and try again.");
    }
    int lastError = EHOSTUNREACH;
    UniqueFd stream;
    for (const addrinfo* a = found; a != nullptr && !stream; a = a->ai_next) {
        lastError = ConnectBefore(*a, deadline, stream);
    }
    ::freeaddrinfo(found);
    if (stream) {
        StreamResult result;
        result.stream = std::move(stream);
        return result;
    }
    if (lastError == ETIMEDOUT) {
        return Failure(lastError, "The robot at " + Where(host, port) + " did not answer within " +
                                      std::to_string((bound.count() + 999) / 1000) +
                                      " seconds. Check that it is switched on and reachable.");
    }
    if (lastError == ECONNREFUSED) {
        return Failure(lastError, "Nothing answers at " + Where(host, port) +
                                      ". Check that the robot or simulator is running and that "
                                      "the port is right.");
    }
    return Failure(lastError, "Could not reach the robot at " + Where(host, port) + " (" +
                                  SystemErrorText(lastError) + ").");
}
