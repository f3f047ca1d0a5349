#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "socket_address.h"
#include "socket_handle.h"
#include "socket_poll.h"

// The calls the bridge server makes on its sockets, one file per platform, so that the server's
// logic is the same everywhere. Waiting on them is the link's PollSockets.

struct AcceptOutcome {
    UniqueSocket socket;  // invalid when nothing was taken
    // The process has no descriptor left: the listener should rest a while, or it would stay
    // readable and the loop spin on it.
    bool listenerMustRest = false;
};

// Takes connections off a listener. When the process runs out of descriptors, the waiting
// connection is taken and closed with a descriptor kept spare for that.
class ConnectionTaker {
  public:
    ConnectionTaker();
    [[nodiscard]] AcceptOutcome Take(SocketHandle listener);

  private:
    UniqueSocket spare;
};

// Nagle off (answers are written whole and must not wait for a delayed ACK), and a bound on a
// send to an editor that leaves its answers unread.
void PrepareClient(SocketHandle client, std::chrono::milliseconds sendBound);
// > 0: bytes read; 0: the peer has closed; -1: failed.
[[nodiscard]] std::ptrdiff_t ReceiveSome(SocketHandle client, std::span<std::uint8_t> into);
// Reads whatever has arrived without waiting for more; false when nothing was there.
bool ReceiveArrived(SocketHandle client, std::span<std::uint8_t> into);
// The bytes the system took (> 0), or -1 when the send failed or its bound passed.
[[nodiscard]] std::ptrdiff_t SendSome(SocketHandle client, std::span<const char> bytes);
// Ends our direction: the peer reads the end of the stream after what was sent.
void EndSending(SocketHandle socket);
// Ends both directions, so that a send or receive blocked in another thread returns.
void EndTraffic(SocketHandle socket);
