#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "socket_handle.h"

// The calls the link makes on an open stream, behind one seam so that another platform's
// sockets can take the place of these without the link's logic changing.

struct ReadOutcome {
    std::ptrdiff_t count = 0;  // > 0: bytes read; 0: the other end has closed; -1: failed
    int errorCode = 0;         // the system's code when count is -1
};

// Blocks until some bytes have come, the other end has closed, or the read fails.
[[nodiscard]] ReadOutcome ReadSome(SocketHandle stream, std::span<std::uint8_t> into);
// Writes every byte, retrying short writes; 0 on success, else the system's code. Never raises
// SIGPIPE.
[[nodiscard]] int WriteAll(SocketHandle stream, std::span<const std::uint8_t> bytes);
// Ends both directions, so that a read or write blocked in another thread returns at once.
void ShutdownStream(SocketHandle stream);
// Releases the descriptor; false when the system reported a failure while closing it (the
// descriptor is released all the same).
[[nodiscard]] bool CloseStream(SocketHandle stream);
