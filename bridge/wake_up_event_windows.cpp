#include <winsock2.h>
#include <ws2tcpip.h>

#include "wake_up_event.h"

namespace {

int SetNonBlocking(SOCKET socket) {
    u_long nonBlocking = 1;
    return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0 ? 0 : ::WSAGetLastError();
}

}  // namespace

// Windows has no eventfd that select can watch: a connected pair of loopback sockets stands in,
// a byte written to one end making the other readable.
int WakeUpEvent::Create() {
    UniqueSocket listener{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    if (!listener) return ::WSAGetLastError();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The pair is ours alone: no other program may slip in between the listen and the connect.
    const BOOL on = TRUE;
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&on), sizeof on) != 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return ::WSAGetLastError();
    }
    UniqueSocket writer{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    if (!writer) return ::WSAGetLastError();
    if (::connect(writer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return ::WSAGetLastError();
    UniqueSocket reader{::accept(listener.get(), nullptr, nullptr)};
    if (!reader) return ::WSAGetLastError();
    const BOOL noDelay = TRUE;
    ::setsockopt(writer.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                 sizeof noDelay);
    if (const int code = SetNonBlocking(reader.get()); code != 0) return code;
    if (const int code = SetNonBlocking(writer.get()); code != 0) return code;
    readEnd = std::move(reader);
    writeEnd = std::move(writer);
    return 0;
}

void WakeUpEvent::Signal() {
    const char one = 1;
    // A full buffer leaves the reader readable, which is all that matters here.
    ::send(writeEnd.get(), &one, 1, 0);
}

void WakeUpEvent::Drain() {
    char bytes[64];
    while (::recv(readEnd.get(), bytes, sizeof bytes, 0) > 0) {
    }
}
