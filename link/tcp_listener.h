#pragma once

#include <cstdint>
#include <string>

#include "socket_handle.h"

// A TCP listener for robots served over TCP (the virtual buggy's server).
struct TcpListener {
    SocketLayer layer;  // started before the listener was made, released after it closes
    UniqueSocket socket;
    std::uint16_t boundPort = 0;
    std::string problem;  // why it could not be made: "Cannot listen on HOST:PORT: ..."
};

// Listens on host:port (port 0: any free port). On Windows the address is held exclusively:
// there, a shared one would let another program take the port away.
[[nodiscard]] TcpListener ListenOnTcp(const std::string& host, std::uint16_t port);

// The next waiting connection, with Nagle off, as the robot's packets are a few bytes each.
// Invalid when none could be taken; error then holds the system's code, and retry says
// whether waiting for the next one makes sense (a caller that gave up before it was taken).
[[nodiscard]] UniqueSocket AcceptTcp(SocketHandle listener, int& error, bool& retry);
