#include "loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

UniqueFd ConnectToLoopback(std::uint16_t port, int receiveBuffer) {
    UniqueFd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!socket) return socket;
    if (receiveBuffer > 0) {
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return UniqueFd{};
    }
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

LoopbackPort BindLoopbackPort(bool listening) {
    LoopbackPort bound;
    UniqueFd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(socket.get(), 1) != 0) ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return bound;
    }
    bound.socket = std::move(socket);
    bound.port = ntohs(address.sin_port);
    return bound;
}

bool SendAll(int socket, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t taken =
            ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (taken < 0 && errno == EINTR) continue;
        if (taken <= 0) return false;
        sent += static_cast<std::size_t>(taken);
    }
    return true;
}

bool LoopbackClient::Connect(std::uint16_t port) {
    socket = ConnectToLoopback(port);
    unread.clear();
    return socket.valid();
}

bool LoopbackClient::Send(std::string_view bytes) {
    return SendAll(socket.get(), bytes);
}

bool LoopbackClient::WaitReadable(std::chrono::steady_clock::time_point deadline) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd entry{socket.get(), POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(left.count())) > 0;
}

std::optional<std::string> LoopbackClient::ReadAnswer(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        if (const std::size_t end = unread.find("\r\n\r\n"); end != std::string::npos) {
            std::size_t bodyLength = 0;
            const std::size_t field = unread.find("Content-Length: ");
            if (field != std::string::npos && field < end) {
                bodyLength = std::strtoul(unread.c_str() + field + 16, nullptr, 10);
            }
            const std::size_t total = end + 4 + bodyLength;
            if (unread.size() >= total) {
                std::string answer = unread.substr(0, total);
                unread.erase(0, total);
                return answer;
            }
        }
        if (!WaitReadable(deadline)) return std::nullopt;
        char chunk[4096];
        const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (got <= 0) return std::nullopt;
        unread.append(chunk, static_cast<std::size_t>(got));
    }
}

bool LoopbackClient::ClosedByPeer(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (WaitReadable(deadline)) {
        char chunk[256];
        const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (got <= 0) return true;
    }
    return false;
}

bool LoopbackClient::Silent(std::chrono::milliseconds bound) {
    return unread.empty() && !WaitReadable(std::chrono::steady_clock::now() + bound);
}

std::string Get(std::string_view path) {
    // The Host names no port: the tests' servers listen on one the system chose, and the bridge
    // refuses a Host that names another port than its own.
    return "GET " + std::string(path) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Shockwave Flash\r\n"
           "Accept: */*\r\nConnection: keep-alive\r\n\r\n";
}
