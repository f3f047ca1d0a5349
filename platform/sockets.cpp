// The socket calls that read the same on every platform: listening, the local port, Nagle.

#include "socket_address.h"
#include "socket_poll.h"
#include "stream_io.h"
#include "system_error_text.h"
#include "tcp_listener.h"

namespace {

// The platform's option that lets us listen on an address, see ListenOn.
#if defined(_WIN32)
constexpr int LISTEN_ADDRESS_OPTION = SO_EXCLUSIVEADDRUSE;
#else
constexpr int LISTEN_ADDRESS_OPTION = SO_REUSEADDR;
#endif

ListeningSocket ListenFailure(int code) {
    ListeningSocket result;
    result.errorCode = code;
    result.problem = SystemErrorText(code);
    return result;
}

}  // namespace

void EndAfterLastWrite(SocketHandle stream, std::span<std::uint8_t> scratch) {
    ShutdownSending(stream);
    // Bounded: a peer that goes on sending is closed on all the same.
    for (int read = 0; read < 16; ++read) {
        if (!ReadArrived(stream, scratch)) break;
    }
}

int TurnOffNagle(SocketHandle socket) {
    const int on = 1;
    if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0)
        return LastSocketError();
    return 0;
}

std::uint16_t LocalPort(SocketHandle socket) {
    sockaddr_storage address{};
    SocketAddressLength length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

ListeningSocket ListenOn(const std::string& host, const std::string& port, int backlog) {
    StreamAddresses addresses = ResolveStreamAddresses(host, port);
    if (addresses.found.empty()) {
        ListeningSocket result;
        result.problem = std::move(addresses.problem);
        return result;
    }
    const StreamAddress& first = addresses.found.front();
    UniqueSocket socket = OpenStreamSocket(first);
    if (!socket) return ListenFailure(LastSocketError());
    const int on = 1;
    if (::setsockopt(socket.get(), SOL_SOCKET, LISTEN_ADDRESS_OPTION,
                     reinterpret_cast<const char*>(&on), sizeof on) != 0 ||
        ::bind(socket.get(), first.get(), first.length) != 0 ||
        ::listen(socket.get(), backlog) != 0) {
        return ListenFailure(LastSocketError());
    }
    ListeningSocket result;
    result.port = LocalPort(socket.get());
    result.socket = std::move(socket);
    return result;
}

TcpListener ListenOnTcp(const std::string& host, std::uint16_t port) {
    TcpListener result;
    const std::string where = host + ":" + std::to_string(port);
    if (const int code = result.layer.error(); code != 0) {
        result.problem = "Cannot listen on " + where + ": " + SystemErrorText(code);
        return result;
    }
    ListeningSocket listening = ListenOn(host, std::to_string(port), 8);
    if (!listening.socket) {
        result.problem = "Cannot listen on " + where + ": " + listening.problem;
        return result;
    }
    result.socket = std::move(listening.socket);
    result.boundPort = listening.port;
    return result;
}
