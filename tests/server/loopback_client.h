#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.h"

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

    UniqueFd socket;
    std::string unread;  // bytes after the last whole answer
};

// "GET /path HTTP/1.1" with the headers a browser's plugin would send.
[[nodiscard]] std::string Get(std::string_view path);
