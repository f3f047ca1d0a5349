// The socket calls on Windows: Winsock, with WSAGetLastError read once where a call failed.

#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <windows.h>

#include <algorithm>
#include <climits>

#include "address_list.h"
#include "socket_address.h"
#include "socket_connect.h"
#include "socket_pair.h"
#include "socket_poll.h"
#include "stream_io.h"
#include "system_error_text.h"
#include "tcp_listener.h"
#include "wide_text_windows.h"

namespace {

using Clock = std::chrono::steady_clock;

int SetBlocking(SOCKET socket, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0 ? 0 : ::WSAGetLastError();
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Another program on the computer may connect to the listener in the moment it is open; its
// connection is not ours and is closed. A few tries are plenty.
constexpr int ACCEPT_TRIES = 8;

}  // namespace

WinsockSession::WinsockSession() {
    WSADATA data{};
    error_ = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (error_ != 0) return;
    // A layer that cannot give 2.2 still counts as started and must be released.
    if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
        ::WSACleanup();
        error_ = WSAVERNOTSUPPORTED;
    }
}

WinsockSession::~WinsockSession() {
    if (error_ == 0) ::WSACleanup();
}

WinsockSession& WinsockSession::operator=(WinsockSession&& other) noexcept {
    if (this != &other) {
        if (error_ == 0) ::WSACleanup();
        error_ = std::exchange(other.error_, NOT_STARTED);
    }
    return *this;
}

int PollSockets(pollfd* watch, std::size_t count, int timeoutMs) {
    return ::WSAPoll(watch, static_cast<ULONG>(count), timeoutMs);
}

int LastSocketError() {
    return ::WSAGetLastError();
}

StreamAddresses ResolveStreamAddresses(const std::string& host, const std::string& port) {
    StreamAddresses result;
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* list = nullptr;
    // Wide, so that a host name outside the system's code page is looked up as written. The
    // result is a socket-layer code itself.
    if (const int code =
            ::GetAddrInfoW(WideFromUtf8(host).c_str(), WideFromUtf8(port).c_str(), &hints, &list);
        code != 0) {
        result.problem = SystemErrorText(code);
        return result;
    }
    CopyAddressList(list, result.found);
    ::FreeAddrInfoW(list);
    return result;
}

UniqueSocket OpenStreamSocket(const StreamAddress& address) {
    return UniqueSocket{::socket(address.family, address.type, address.protocol)};
}

int ConnectBefore(SocketHandle socket, const sockaddr* target, std::size_t targetLength,
                  Clock::time_point deadline, SocketHandle stop) {
    if (const int code = SetBlocking(socket, false); code != 0) return code;
    if (::connect(socket, target, static_cast<int>(targetLength)) != 0) {
        const int code = ::WSAGetLastError();
        if (code != WSAEWOULDBLOCK) return code;
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left <= 0) return SOCKET_TIMED_OUT;
            // Windows reports a connect that failed among the exceptions, not as writable.
            fd_set writable;
            fd_set failed;
            fd_set stopped;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_ZERO(&stopped);
            FD_SET(socket, &writable);
            FD_SET(socket, &failed);
            if (stop != INVALID_SOCKET_HANDLE) FD_SET(stop, &stopped);
            const long long wait = std::min<long long>(left, 60'000'000);
            timeval limit{};
            limit.tv_sec = static_cast<long>(wait / 1'000'000);
            limit.tv_usec = static_cast<long>(wait % 1'000'000);
            const int ready = ::select(0, &stopped, &writable, &failed, &limit);
            if (ready == SOCKET_ERROR) return ::WSAGetLastError();
            if (stop != INVALID_SOCKET_HANDLE && FD_ISSET(stop, &stopped)) return SOCKET_STOPPED;
            if (FD_ISSET(socket, &failed)) {
                int soError = 0;
                int length = sizeof soError;
                if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError),
                                 &length) != 0)
                    return ::WSAGetLastError();
                return soError != 0 ? soError : WSAECONNREFUSED;
            }
            if (FD_ISSET(socket, &writable)) break;
        }
    }
    // The receive thread wants reads that wait for the robot.
    return SetBlocking(socket, true);
}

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

ReadOutcome ReadSome(SocketHandle stream, std::span<std::uint8_t> into) {
    const int wanted = static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX));
    const int n = ::recv(stream, reinterpret_cast<char*>(into.data()), wanted, 0);
    if (n >= 0) return {n, 0};
    return {-1, ::WSAGetLastError()};
}

bool ReadArrived(SocketHandle stream, std::span<std::uint8_t> into) {
    // Windows has no per-call "do not wait": read only what is known to be there.
    u_long waiting = 0;
    if (::ioctlsocket(stream, FIONREAD, &waiting) != 0 || waiting == 0) return false;
    const auto count = static_cast<int>(std::min<std::size_t>({into.size(), waiting, INT_MAX}));
    return ::recv(stream, reinterpret_cast<char*>(into.data()), count, 0) > 0;
}

std::ptrdiff_t WriteSome(SocketHandle stream, std::span<const char> bytes) {
    const int taken = ::send(stream, bytes.data(),
                             static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)), 0);
    return taken == SOCKET_ERROR || taken == 0 ? -1 : taken;
}

int WriteAll(SocketHandle stream, std::span<const std::uint8_t> bytes) {
    // Windows raises no signal for a write to a closed stream: the failure comes back as a code.
    while (!bytes.empty()) {
        const int wanted = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
        const int n = ::send(stream, reinterpret_cast<const char*>(bytes.data()), wanted, 0);
        if (n == SOCKET_ERROR) return ::WSAGetLastError();
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

int WriteAllBefore(SocketHandle stream, std::span<const std::uint8_t> bytes,
                   Clock::time_point deadline) {
    // Winsock has no per-call non-blocking send, and switching the socket to non-blocking would
    // change the receive thread's reads as well: each send is bounded by the time left instead.
    // A send that times out leaves the socket unusable, which is what it is by then.
    while (!bytes.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return SOCKET_TIMED_OUT;
        SetSendBound(stream, std::chrono::milliseconds(std::min<long long>(left.count(), INT_MAX)));
        const int wanted = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
        const int n = ::send(stream, reinterpret_cast<const char*>(bytes.data()), wanted, 0);
        if (n == SOCKET_ERROR) return ::WSAGetLastError();
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

void SetSendBound(SocketHandle stream, std::chrono::milliseconds bound) {
    // In milliseconds here, where POSIX takes a timeval.
    const DWORD limit = static_cast<DWORD>(bound.count());
    ::setsockopt(stream, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit),
                 sizeof limit);
}

void ShutdownSending(SocketHandle stream) {
    ::shutdown(stream, SD_SEND);
}

void ShutdownStream(SocketHandle stream) {
    ::shutdown(stream, SD_BOTH);
    // A recv already blocked in another thread is not always ended by shutdown on Windows (nor
    // under Wine); cancelling the socket's pending I/O ends it. A recv that starts after this
    // returns at once, the socket being shut down.
    ::CancelIoEx(reinterpret_cast<HANDLE>(stream), nullptr);
}

bool CloseStream(SocketHandle stream) {
    return ::closesocket(stream) == 0;
}

AcceptOutcome AcceptConnection(SocketHandle listener) {
    AcceptOutcome outcome;
    outcome.socket.reset(::accept(listener, nullptr, nullptr));
    if (!outcome.socket) {
        outcome.errorCode = ::WSAGetLastError();
        outcome.retry = outcome.errorCode == WSAECONNRESET || outcome.errorCode == WSAEINTR ||
                        outcome.errorCode == WSAEWOULDBLOCK;
        return outcome;
    }
    (void)TurnOffNagle(outcome.socket.get());
    return outcome;
}

// Windows sockets are not descriptors of the C run-time: no spare one is needed.
ConnectionTaker::ConnectionTaker() = default;

AcceptOutcome ConnectionTaker::Take(SocketHandle listener) {
    AcceptOutcome outcome = AcceptConnection(listener);
    // Out of socket resources, the waiting connection keeps the listener readable: rest it.
    outcome.listenerMustRest =
        !outcome.socket && (outcome.errorCode == WSAEMFILE || outcome.errorCode == WSAENOBUFS);
    return outcome;
}
