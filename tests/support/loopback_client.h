#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "socket_handle.h"

// One editor connection to the bridge on 127.0.0.1, for tests and benchmarks.
class LoopbackClient {
  public:
    // false when the connection cannot be made.
    [[nodiscard]] bool Connect(std::uint16_t port);
    [[nodiscard]] bool Send(std::string_view bytes);
    // One whole answer: the headers and as many body bytes as Content-Length says. None when the
    // connection ends first or nothing whole arrives within `bound`.
    [[nodiscard]] std::optional<std::string> ReadAnswer(
        std::chrono::milliseconds bound = std::chrono::seconds(5));
    // true when the server has closed (or reset) the connection within `bound`.
    [[nodiscard]] bool ClosedByPeer(std::chrono::milliseconds bound = std::chrono::seconds(2));
    // true when not a byte arrives within `bound`.
    [[nodiscard]] bool Silent(std::chrono::milliseconds bound);
    void Close() { socket.reset(); }

  private:
    // Waits for bytes; false on the deadline.
    [[nodiscard]] bool WaitReadable(std::chrono::steady_clock::time_point deadline) const;

    UniqueSocket socket;
    std::string unread;  // bytes after the last whole answer
};

// A connection to 127.0.0.1:port with Nagle off, for what LoopbackClient does not do (sends that
// must not block, shutting one direction); receiveBuffer > 0 shrinks the receive buffer before
// the connection is made. Invalid when it cannot be made.
[[nodiscard]] UniqueSocket ConnectToLoopback(std::uint16_t port, int receiveBuffer = 0);

// A TCP socket bound to 127.0.0.1 on a port that the system chose, and that port; listening
// when asked. Tests never use a fixed port: several test programs run at once.
struct LoopbackPort {
    UniqueSocket socket;  // invalid when it cannot be made
    std::uint16_t port = 0;
};
[[nodiscard]] LoopbackPort BindLoopbackPort(bool listening);

// Shuts our sending side: the server reads the end of the stream. false when the system refuses.
[[nodiscard]] bool ShutSending(SocketHandle socket);

// Makes closing the socket reset the connection, as a program that is killed or crashes does,
// instead of ending it in order. false when the system refuses.
[[nodiscard]] bool ResetOnClose(SocketHandle socket);

// One send that never waits for room: the bytes the system took, or -1 when it had no room or
// the send failed.
[[nodiscard]] std::ptrdiff_t SendWithoutWaiting(SocketHandle socket, std::string_view bytes);

// The length of the first whole answer in `received`: its headers and as many body bytes as its
// Content-Length says; 0 while it is not whole yet.
[[nodiscard]] std::size_t WholeAnswerLength(std::string_view received);

// Every receive on the socket fails once it has waited `bound`, so that a reader that blocks in
// its receive still cannot wait for ever. false when the system refuses.
[[nodiscard]] bool BoundReceives(SocketHandle socket, std::chrono::milliseconds bound);

// Sends every byte; false when the connection fails first.
[[nodiscard]] bool SendAll(SocketHandle socket, std::string_view bytes);

// "GET /path HTTP/1.1" with the headers a browser's plugin would send.
[[nodiscard]] std::string Get(std::string_view path);
