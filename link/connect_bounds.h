#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

// How long one attempt to open a stream to a robot may take, from the user's click or from the
// call when the caller names no deadline. Paging a robot that is switched off costs about 5 s,
// and the system may page twice (service search, then the RFCOMM channel); pairing on the way
// adds a little more.
inline constexpr std::chrono::milliseconds CONNECT_DEADLINE{20'000};

// What limits one attempt to open a stream to a robot: the moment by which it must have stood
// or failed, counted by the caller from the user's click, and a stop that the caller may
// request at any time (the window is being closed). Without a deadline the transport takes its
// own, CONNECT_DEADLINE.
struct ConnectBounds {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::stop_token stop;
};
