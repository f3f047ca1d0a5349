#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

// What limits one attempt to open a stream to a robot: the moment by which it must have stood
// or failed, counted by the caller from the user's click, and a stop that the caller may
// request at any time (the window is being closed). Without a deadline the transport takes its
// own.
struct ConnectBounds {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::stop_token stop;
};
