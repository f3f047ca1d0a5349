#include <winsock2.h>
#include <ws2tcpip.h>

#include "socket_pair.h"

namespace {

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Another program on the computer may connect to the listener in the moment it is open; its
// connection is not ours and is closed. A few tries are plenty.
constexpr int ACCEPT_TRIES = 8;

}  // namespace

// Windows has no socketpair: the pair is a loopback TCP connection, with Nagle off so that
// every byte leaves at once.
int MakeSocketPair(UniqueSocket& first, UniqueSocket& second) {
    UniqueSocket listener{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    if (!listener) return ::WSAGetLastError();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(listener.get(), 1) != 0)
        return ::WSAGetLastError();

    UniqueSocket connecting{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    if (!connecting) return ::WSAGetLastError();
    // A loopback connect completes at once: the listener queues it before accept.
    if (::connect(connecting.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0)
        return ::WSAGetLastError();
    sockaddr_in ours{};
    length = sizeof ours;
    if (::getsockname(connecting.get(), reinterpret_cast<sockaddr*>(&ours), &length) != 0)
        return ::WSAGetLastError();

    UniqueSocket accepted;
    for (int tries = 0; tries < ACCEPT_TRIES && !accepted; ++tries) {
        sockaddr_in peer{};
        length = sizeof peer;
        UniqueSocket candidate{
            ::accept(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length)};
        if (!candidate) return ::WSAGetLastError();
        if (SameAddress(peer, ours)) accepted = std::move(candidate);
    }
    if (!accepted) return WSAECONNREFUSED;

    const BOOL on = TRUE;
    for (const UniqueSocket* end : {&connecting, &accepted}) {
        if (::setsockopt(end->get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                         sizeof on) != 0)
            return ::WSAGetLastError();
    }
    first = std::move(connecting);
    second = std::move(accepted);
    return 0;
}
