#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "server_socket.h"

// Windows sockets are not descriptors of the C run-time: no spare one is needed.
ConnectionTaker::ConnectionTaker() = default;

AcceptOutcome ConnectionTaker::Take(SocketHandle listener) {
    AcceptOutcome outcome;
    outcome.socket.reset(::accept(listener, nullptr, nullptr));
    if (outcome.socket) return outcome;
    // Out of socket resources, the waiting connection keeps the listener readable: rest it.
    const int code = ::WSAGetLastError();
    outcome.listenerMustRest = code == WSAEMFILE || code == WSAENOBUFS;
    return outcome;
}

void PrepareClient(SocketHandle client, std::chrono::milliseconds sendBound) {
    (void)TurnOffNagle(client);
    // In milliseconds here, where POSIX takes a timeval.
    const DWORD bound = static_cast<DWORD>(sendBound.count());
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&bound),
                 sizeof bound);
}

std::ptrdiff_t ReceiveSome(SocketHandle client, std::span<std::uint8_t> into) {
    const int received = ::recv(client, reinterpret_cast<char*>(into.data()),
                                static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX)), 0);
    return received == SOCKET_ERROR ? -1 : received;
}

bool ReceiveArrived(SocketHandle client, std::span<std::uint8_t> into) {
    // Windows has no per-call "do not wait": read only what is known to be there.
    u_long waiting = 0;
    if (::ioctlsocket(client, FIONREAD, &waiting) != 0 || waiting == 0) return false;
    const auto count = static_cast<int>(std::min<std::size_t>({into.size(), waiting, INT_MAX}));
    return ::recv(client, reinterpret_cast<char*>(into.data()), count, 0) > 0;
}

std::ptrdiff_t SendSome(SocketHandle client, std::span<const char> bytes) {
    const int taken = ::send(client, bytes.data(),
                             static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)), 0);
    return taken == SOCKET_ERROR || taken == 0 ? -1 : taken;
}

void EndSending(SocketHandle socket) {
    ::shutdown(socket, SD_SEND);
}

void EndTraffic(SocketHandle socket) {
    ::shutdown(socket, SD_BOTH);
}
