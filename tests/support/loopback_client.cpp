/*
 * Sends raw HTTP requests over a loopback connection and cuts the byte stream that comes back into
 * whole answers. ReadAnswer measures its buffer with WholeAnswerLength and, while the answer is
 * incomplete, waits and reads more; bytes beyond the answer stay in the buffer for the next call.
 * Connect comes first and empties that buffer, so nothing from an earlier connection is taken for
 * a new answer.
 */
#include "loopback_client.h"

#include <cstdlib>

#include "socket_poll.h"
#include "stream_io.h"

bool SendAll(SocketHandle socket, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::ptrdiff_t taken = WriteSome(socket, bytes.substr(sent));
        // Zero counts as failure too; going on without progress would loop for ever.
        if (taken <= 0) return false;
        sent += static_cast<std::size_t>(taken);
    }
    return true;
}

std::size_t WholeAnswerLength(std::string_view received) {
    const std::size_t end = received.find("\r\n\r\n");
    if (end == std::string_view::npos) return 0;
    std::size_t bodyLength = 0;
    const std::size_t field = received.find("Content-Length: ");
    // A match past the blank line belongs to the body and is ignored; without the field the body
    // counts as empty. 16 is the length of "Content-Length: ". With the blank line at offset 60
    // and a length of 5, the total is 60 + 4 + 5 = 69.
    if (field != std::string_view::npos && field < end) {
        // The headers end in "\r\n\r\n", so the number's digits end before the buffer does.
        bodyLength = std::strtoul(received.data() + field + 16, nullptr, 10);
    }
    const std::size_t total = end + 4 + bodyLength;
    return received.size() >= total ? total : 0;
}

bool LoopbackClient::Connect(std::uint16_t port) {
    socket = ConnectToLoopback(port);
    unread.clear();
    return socket.valid();
}

bool LoopbackClient::Send(std::string_view bytes) {
    return SendAll(socket.get(), bytes);
}

bool LoopbackClient::WaitReadable(std::chrono::steady_clock::time_point deadline) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without limit. Less than a millisecond left rounds
    // to 0, which still checks once for bytes already there.
    if (left.count() < 0) return false;
    pollfd entry{socket.get(), POLLIN, 0};
    return PollSockets(&entry, 1, static_cast<int>(left.count())) > 0;
}

std::optional<std::string> LoopbackClient::ReadAnswer(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        // The buffer is checked before the socket, since one read may have brought two answers.
        // The deadline is fixed once, so a trickle of bytes cannot extend it.
        if (const std::size_t total = WholeAnswerLength(unread); total != 0) {
            std::string answer = unread.substr(0, total);
            unread.erase(0, total);
            return answer;
        }
        if (!WaitReadable(deadline)) return std::nullopt;
        std::uint8_t chunk[4096];
        const std::ptrdiff_t got = ReadSome(socket.get(), chunk).count;
        if (got <= 0) return std::nullopt;
        unread.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got));
    }
}

bool LoopbackClient::ClosedByPeer(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (WaitReadable(deadline)) {
        std::uint8_t chunk[256];
        // Bytes that still arrive are dropped, not kept for ReadAnswer; the end of the stream or
        // an error is what counts.
        if (ReadSome(socket.get(), chunk).count <= 0) return true;
    }
    return false;
}

bool LoopbackClient::Silent(std::chrono::milliseconds bound) {
    return unread.empty() && !WaitReadable(std::chrono::steady_clock::now() + bound);
}

std::string Get(std::string_view path) {
    // The Host names no port: the tests' servers listen on one the system chose, and the bridge
    // refuses a Host that names another port than its own.
    return "GET " + std::string(path) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Shockwave Flash\r\n"
           "Accept: */*\r\nConnection: keep-alive\r\n\r\n";
}
