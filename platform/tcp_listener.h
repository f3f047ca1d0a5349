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

struct AcceptOutcome {
    UniqueSocket socket;  // invalid when nothing was taken
    int errorCode = 0;    // the system's code when nothing was taken
    // Nothing was taken, but waiting for the next connection makes sense: a caller gave up
    // before it was taken, or a signal broke the call off.
    bool retry = false;
    // The process has no descriptor left: the listener should rest a while, or it would stay
    // readable and the loop spin on it. Only ConnectionTaker tells.
    bool listenerMustRest = false;
};

// The next waiting connection, blocking, with Nagle off: what goes over it (a robot's packets,
// an answer written whole) is a few bytes at a time and must not wait for a delayed ACK.
[[nodiscard]] AcceptOutcome AcceptConnection(SocketHandle listener);

// Takes connections off a listener that must keep serving when the process runs out of
// descriptors: the waiting connection is then taken and closed with a descriptor kept spare
// for that.
class ConnectionTaker {
  public:
    ConnectionTaker();
    [[nodiscard]] AcceptOutcome Take(SocketHandle listener);

  private:
    UniqueSocket spare;
};
