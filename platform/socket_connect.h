#pragma once

#include <chrono>
#include <cstddef>

#include "socket_handle.h"

struct sockaddr;

// Connects the socket to target, giving up once deadline has passed, or as soon as stop (when
// given) turns readable: a connect to a robot that is switched off can take very long, and the
// user may give the attempt up meanwhile. The socket is left blocking, for reads that wait for
// the robot. Returns 0, SOCKET_TIMED_OUT, SOCKET_STOPPED, or the system's code for the failure.
[[nodiscard]] int ConnectBefore(SocketHandle socket, const sockaddr* target,
                                std::size_t targetLength,
                                std::chrono::steady_clock::time_point deadline,
                                SocketHandle stop = INVALID_SOCKET_HANDLE);
