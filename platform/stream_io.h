#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "socket_handle.h"

// The calls made on an open stream, the robot's or an editor's, behind one seam so that each
// platform's sockets can take the place of these without the callers' logic changing. Waiting
// on them is PollSockets.

struct ReadOutcome {
    std::ptrdiff_t count = 0;  // > 0: bytes read; 0: the other end has closed; -1: failed
    int errorCode = 0;         // the system's code when count is -1
};

// Blocks until some bytes have come, the other end has closed, or the read fails.
[[nodiscard]] ReadOutcome ReadSome(SocketHandle stream, std::span<std::uint8_t> into);
// Reads whatever has arrived without waiting for more; false when nothing was there.
bool ReadArrived(SocketHandle stream, std::span<std::uint8_t> into);
// One send: the bytes the system took (> 0), or -1 when the send failed or its bound passed.
[[nodiscard]] std::ptrdiff_t WriteSome(SocketHandle stream, std::span<const char> bytes);
// Writes every byte, retrying short writes; 0 on success, else the system's code. Never raises
// SIGPIPE.
[[nodiscard]] int WriteAll(SocketHandle stream, std::span<const std::uint8_t> bytes);
// Writes every byte, retrying short writes, until deadline: SOCKET_TIMED_OUT when the peer
// has not taken them all by then (what it took stays sent), 0 on success, else the system's
// code. Never raises SIGPIPE. A stream that stops taking bytes must not hold the writer for
// ever.
[[nodiscard]] int WriteAllBefore(SocketHandle stream, std::span<const std::uint8_t> bytes,
                                 std::chrono::steady_clock::time_point deadline);
// A bound on each send, for a peer that leaves what we write unread.
void SetSendBound(SocketHandle stream, std::chrono::milliseconds bound);
// Ends our direction: the peer reads the end of the stream after what was sent.
void ShutdownSending(SocketHandle stream);
// Ends our direction after the last answer, then reads and drops what the peer has sent that
// was not read (up to a few reads into `scratch`). Closing with the peer's bytes unread would
// reset the connection instead, and the peer could lose what was sent last. The caller closes
// the stream after.
void EndAfterLastWrite(SocketHandle stream, std::span<std::uint8_t> scratch);
// Ends both directions, so that a read or write blocked in another thread returns at once.
void ShutdownStream(SocketHandle stream);
// Releases the descriptor; false when the system reported a failure while closing it (the
// descriptor is released all the same).
[[nodiscard]] bool CloseStream(SocketHandle stream);
