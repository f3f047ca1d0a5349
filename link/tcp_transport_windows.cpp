#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "socket_connect.h"
#include "system_error_text.h"
#include "tcp_transport.h"
#include "wide_text_windows.h"

namespace {

using Clock = std::chrono::steady_clock;

// Connects one resolved address, waiting until the deadline at most; 0 or the system's code.
int ConnectAddress(const ADDRINFOW& address, Clock::time_point deadline, UniqueSocket& out) {
    UniqueSocket socket{::socket(address.ai_family, address.ai_socktype, address.ai_protocol)};
    if (!socket) return ::WSAGetLastError();
    if (const int code = ConnectBefore(socket.get(), address.ai_addr, address.ai_addrlen, deadline);
        code != 0)
        return code;
    const BOOL on = TRUE;
    if (::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0)
        return ::WSAGetLastError();
    out = std::move(socket);
    return 0;
}

}  // namespace

StreamResult OpenTcpStream(const std::string& host, std::uint16_t port,
                           std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    StreamResult result;  // starts the socket layer, which the resolver needs too
    if (const int code = result.layer.error(); code != 0)
        return TcpConnectFailure(host, port, code, bound);
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    ADDRINFOW* found = nullptr;
    const std::wstring service = std::to_wstring(port);
    if (const int status =
            ::GetAddrInfoW(WideFromUtf8(host).c_str(), service.c_str(), &hints, &found);
        status != 0) {
        return TcpHostNotFound(host, SystemErrorText(status));
    }
    int lastError = SOCKET_HOST_UNREACHABLE;
    for (const ADDRINFOW* a = found; a != nullptr && !result.stream; a = a->ai_next) {
        lastError = ConnectAddress(*a, deadline, result.stream);
    }
    ::FreeAddrInfoW(found);
    if (result.stream) return result;
    return TcpConnectFailure(host, port, lastError, bound);
}
