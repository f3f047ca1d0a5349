#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

// The calls the link makes on an open stream, behind one seam so that another platform's
// sockets can take the place of these without the link's logic changing.

struct ReadOutcome {
    std::ptrdiff_t count = 0;  // > 0: bytes read; 0: the other end has closed; -1: failed
    int errorCode = 0;         // errno-style code when count is -1
};

// Blocks until some bytes have come, the other end has closed, or the read fails.
[[nodiscard]] ReadOutcome ReadSome(int stream, std::span<std::uint8_t> into);
// Writes every byte, retrying short writes; 0 on success, else the errno-style code. Never
// raises SIGPIPE.
[[nodiscard]] int WriteAll(int stream, std::span<const std::uint8_t> bytes);
// Ends both directions, so that a read or write blocked in another thread returns at once.
void ShutdownStream(int stream);
// Releases the descriptor; false when the system reported a failure while closing it (the
// descriptor is released all the same).
[[nodiscard]] bool CloseStream(int stream);

// The code reported to the window when the robot closes its end of the stream.
inline constexpr int LINK_CLOSED_BY_ROBOT = ECONNRESET;
