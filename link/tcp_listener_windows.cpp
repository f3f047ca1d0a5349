#include <winsock2.h>
#include <ws2tcpip.h>

#include "system_error_text.h"
#include "tcp_listener.h"
#include "wide_text_windows.h"

TcpListener ListenOnTcp(const std::string& host, std::uint16_t port) {
    TcpListener result;
    const std::string where = host + ":" + std::to_string(port);
    if (const int code = result.layer.error(); code != 0) {
        result.problem = "Cannot listen on " + where + ": " + SystemErrorText(code);
        return result;
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    ADDRINFOW* found = nullptr;
    if (const int status = ::GetAddrInfoW(WideFromUtf8(host).c_str(), std::to_wstring(port).c_str(),
                                          &hints, &found);
        status != 0) {
        result.problem = "Cannot listen on " + where + ": " + SystemErrorText(status);
        return result;
    }
    UniqueSocket socket{::socket(found->ai_family, found->ai_socktype, found->ai_protocol)};
    const BOOL on = TRUE;
    const bool ok =
        socket &&
        ::setsockopt(socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&on), sizeof on) == 0 &&
        ::bind(socket.get(), found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 &&
        ::listen(socket.get(), 8) == 0;
    const int error = ::WSAGetLastError();
    ::FreeAddrInfoW(found);
    if (!ok) {
        result.problem = "Cannot listen on " + where + ": " + SystemErrorText(error);
        return result;
    }
    sockaddr_storage bound{};
    int length = sizeof bound;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        result.boundPort =
            ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
    result.socket = std::move(socket);
    return result;
}

UniqueSocket AcceptTcp(SocketHandle listener, int& error, bool& retry) {
    UniqueSocket client{::accept(listener, nullptr, nullptr)};
    if (!client) {
        error = ::WSAGetLastError();
        retry = error == WSAECONNRESET || error == WSAEINTR || error == WSAEWOULDBLOCK;
        return client;
    }
    const BOOL on = TRUE;
    (void)::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                       sizeof on);
    return client;
}
