/*
 * Reads, writes, shuts down and closes stream sockets, returning error codes to the caller. Reads
 * and writes interrupted by a signal are simply repeated.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "stream_io.h"

ReadOutcome ReadSome(SocketHandle stream, std::span<std::uint8_t> into) {
    for (;;) {
        // The span must not be empty: recv would return 0, which callers read as a closed stream.
        const ssize_t n = ::recv(stream, into.data(), into.size(), 0);
        if (n >= 0) return {n, 0};
        if (errno != EINTR) return {-1, errno};
    }
}

int WriteAll(SocketHandle stream, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(stream, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Drops what was sent: if 4 of 10 bytes went out, the next turn sends the other 6.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

void ShutdownStream(SocketHandle stream) {
    ::shutdown(stream, SHUT_RDWR);
}

bool CloseStream(SocketHandle stream) {
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    return ::close(stream) == 0 || errno == EINTR;
}
