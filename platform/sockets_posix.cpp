// The socket calls on POSIX: descriptors, with errno read once where a call failed.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "address_list.h"
#include "socket_address.h"
#include "socket_connect.h"
#include "socket_pair.h"
#include "socket_poll.h"
#include "stream_io.h"
#include "system_error_text.h"
#include "tcp_listener.h"

namespace {

using Clock = std::chrono::steady_clock;

[[nodiscard]] bool SetNonBlocking(int fd, bool nonBlocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

UniqueFd SpareDescriptor() {
    return UniqueFd{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
}

}  // namespace

int PollSockets(pollfd* watch, std::size_t count, int timeoutMs) {
    return ::poll(watch, static_cast<nfds_t>(count), timeoutMs);
}

int LastSocketError() {
    return errno;
}

StreamAddresses ResolveStreamAddresses(const std::string& host, const std::string& port) {
    StreamAddresses result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (const int code = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list); code != 0) {
        result.problem = code == EAI_SYSTEM ? SystemErrorText(errno) : ::gai_strerror(code);
        return result;
    }
    CopyAddressList(list, result.found);
    ::freeaddrinfo(list);
    return result;
}

UniqueSocket OpenStreamSocket(const StreamAddress& address) {
    return UniqueSocket{::socket(address.family, address.type | SOCK_CLOEXEC, address.protocol)};
}

int ConnectBefore(SocketHandle socket, const sockaddr* target, std::size_t targetLength,
                  Clock::time_point deadline, SocketHandle stop) {
    if (!SetNonBlocking(socket, true)) return errno;
    if (::connect(socket, target, static_cast<socklen_t>(targetLength)) != 0) {
        if (errno != EINPROGRESS) return errno;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return SOCKET_TIMED_OUT;
            std::array<pollfd, 2> watch{{{socket, POLLOUT, 0}, {stop, POLLIN, 0}}};
            const nfds_t count = stop != INVALID_SOCKET_HANDLE ? 2 : 1;
            const int ready = ::poll(watch.data(), count,
                                     static_cast<int>(std::min<long long>(left.count(), 60'000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return errno;
            if (count == 2 && watch[1].revents != 0) return SOCKET_STOPPED;
            if (watch[0].revents != 0) break;
        }
        int pending = 0;
        socklen_t length = sizeof pending;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return errno;
        if (pending != 0) return pending;
    }
    if (!SetNonBlocking(socket, false)) return errno;
    return 0;
}

int MakeSocketPair(UniqueSocket& first, UniqueSocket& second) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
    first.reset(ends[0]);
    second.reset(ends[1]);
    return 0;
}

ReadOutcome ReadSome(SocketHandle stream, std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t n = ::recv(stream, into.data(), into.size(), 0);
        if (n >= 0) return {n, 0};
        if (errno != EINTR) return {-1, errno};
    }
}

bool ReadArrived(SocketHandle stream, std::span<std::uint8_t> into) {
    return ::recv(stream, into.data(), into.size(), MSG_DONTWAIT) > 0;
}

std::ptrdiff_t WriteSome(SocketHandle stream, std::span<const char> bytes) {
    ssize_t taken;
    do {
        taken = ::send(stream, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (taken < 0 && errno == EINTR);
    return taken <= 0 ? -1 : taken;
}

int WriteAll(SocketHandle stream, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(stream, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

int WriteAllBefore(SocketHandle stream, std::span<const std::uint8_t> bytes,
                   Clock::time_point deadline) {
    // Each send takes what fits without waiting, so that the stream's own blocking mode (the
    // receive thread reads it blocking) stays as it is; poll waits for room until the deadline.
    while (!bytes.empty()) {
        const ssize_t n = ::send(stream, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return SOCKET_TIMED_OUT;
        pollfd room{stream, POLLOUT, 0};
        if (::poll(&room, 1, static_cast<int>(std::min<long long>(left.count(), 60'000))) < 0 &&
            errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

void SetSendBound(SocketHandle stream, std::chrono::milliseconds bound) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
    const timeval limit{static_cast<time_t>(micros / 1000000),
                        static_cast<suseconds_t>(micros % 1000000)};
    ::setsockopt(stream, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void ShutdownSending(SocketHandle stream) {
    ::shutdown(stream, SHUT_WR);
}

void ShutdownStream(SocketHandle stream) {
    ::shutdown(stream, SHUT_RDWR);
}

bool CloseStream(SocketHandle stream) {
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    return ::close(stream) == 0 || errno == EINTR;
}

AcceptOutcome AcceptConnection(SocketHandle listener) {
    AcceptOutcome outcome;
    outcome.socket.reset(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!outcome.socket) {
        outcome.errorCode = errno;
        outcome.retry = outcome.errorCode == ECONNABORTED || outcome.errorCode == EINTR ||
                        outcome.errorCode == EAGAIN;
        return outcome;
    }
    (void)TurnOffNagle(outcome.socket.get());
    return outcome;
}

ConnectionTaker::ConnectionTaker() : spare(SpareDescriptor()) {}

AcceptOutcome ConnectionTaker::Take(SocketHandle listener) {
    AcceptOutcome outcome = AcceptConnection(listener);
    // Otherwise the connection vanished before it was taken: nothing to serve.
    if (outcome.socket || (outcome.errorCode != EMFILE && outcome.errorCode != ENFILE))
        return outcome;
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
