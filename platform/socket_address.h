#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "socket_api.h"
#include "socket_handle.h"

// One address a stream socket can be made for, bound to or connected to.
struct StreamAddress {
    int family = 0;
    int type = 0;
    int protocol = 0;
    sockaddr_storage address{};
    SocketAddressLength length = 0;

    [[nodiscard]] const sockaddr* get() const {
        return reinterpret_cast<const sockaddr*>(&address);
    }
};

struct StreamAddresses {
    std::vector<StreamAddress> found;  // in the resolver's order; empty on failure
    std::string problem;               // on failure: the resolver's own words
    bool stopped = false;              // the lookup was given up before it ended
};

// host and port (a number or a service name) as the addresses a TCP stream may use.
[[nodiscard]] StreamAddresses ResolveStreamAddresses(const std::string& host,
                                                     const std::string& port);

// A socket for the address, not inherited by programs we start; invalid on failure
// (LastSocketError says why).
[[nodiscard]] UniqueSocket OpenStreamSocket(const StreamAddress& address);

// Nagle off: our messages are a few bytes each and must not wait for one another. The system's
// code on failure, else 0.
[[nodiscard]] int TurnOffNagle(SocketHandle socket);

// The local port the socket is bound to; 0 when unknown.
[[nodiscard]] std::uint16_t LocalPort(SocketHandle socket);

struct ListeningSocket {
    UniqueSocket socket;  // listening and blocking; invalid on failure
    std::uint16_t port = 0;
    int errorCode = 0;    // the system's code on failure, or 0 when problem says it all
    std::string problem;  // on failure: the system's or the resolver's words
};

// Listens on host:port with the given backlog ("0" as the port lets the system choose). On
// POSIX a restarted program may listen again while the last run's connections linger; on
// Windows the address is held exclusively, as a shared one would let another program take the
// port away from us.
[[nodiscard]] ListeningSocket ListenOn(const std::string& host, const std::string& port,
                                       int backlog);
