#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "server_socket.h"

namespace {

UniqueFd SpareDescriptor() {
    return UniqueFd{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
}

}  // namespace

ConnectionTaker::ConnectionTaker() : spare(SpareDescriptor()) {}

AcceptOutcome ConnectionTaker::Take(SocketHandle listener) {
    AcceptOutcome outcome;
    outcome.socket.reset(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (outcome.socket) return outcome;
    // Otherwise the connection vanished before it was taken: nothing to serve.
    if (errno != EMFILE && errno != ENFILE) return outcome;
    // Out of descriptors, the waiting connection would keep the listener readable: the spare
    // descriptor makes room to take it and close it.
    if (spare) {
        spare.reset();
        UniqueFd{::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)}.reset();
    }
    spare = SpareDescriptor();
    // Another thread took the room first: look at the listener again a little later.
    outcome.listenerMustRest = !spare;
    return outcome;
}

void PrepareClient(SocketHandle client, std::chrono::milliseconds sendBound) {
    (void)TurnOffNagle(client);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sendBound).count();
    const timeval bound{static_cast<time_t>(micros / 1000000),
                        static_cast<suseconds_t>(micros % 1000000)};
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
}

std::ptrdiff_t ReceiveSome(SocketHandle client, std::span<std::uint8_t> into) {
    ssize_t received;
    do {
        received = ::recv(client, into.data(), into.size(), 0);
    } while (received < 0 && errno == EINTR);
    return received < 0 ? -1 : received;
}

bool ReceiveArrived(SocketHandle client, std::span<std::uint8_t> into) {
    return ::recv(client, into.data(), into.size(), MSG_DONTWAIT) > 0;
}

std::ptrdiff_t SendSome(SocketHandle client, std::span<const char> bytes) {
    ssize_t taken;
    do {
        taken = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (taken < 0 && errno == EINTR);
    return taken <= 0 ? -1 : taken;
}

void EndSending(SocketHandle socket) {
    ::shutdown(socket, SHUT_WR);
}

void EndTraffic(SocketHandle socket) {
    ::shutdown(socket, SHUT_RDWR);
}
