#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "stream_result.h"

inline constexpr std::chrono::milliseconds TCP_CONNECT_BOUND{5000};

// Opens a TCP stream to a robot at host:port (serial-over-WiFi adapters, simulators), with
// Nagle's algorithm off: the robot's packets are a few bytes each and must not wait for one
// another. Gives up after bound, or as soon as stop is requested (the name lookup included); a
// failure carries a sentence that tells the user what to do.
[[nodiscard]] StreamResult OpenTcpStream(const std::string& host, std::uint16_t port,
                                         std::chrono::milliseconds bound = TCP_CONNECT_BOUND,
                                         const std::stop_token& stop = {});

// The sentences of a failed OpenTcpStream, the same on every platform: the host name could not
// be resolved (why: the resolver's words), or connecting failed with the system's code.
[[nodiscard]] StreamResult TcpHostNotFound(const std::string& host, const std::string& why);
[[nodiscard]] StreamResult TcpConnectFailure(const std::string& host, std::uint16_t port, int code,
                                             std::chrono::milliseconds bound);
