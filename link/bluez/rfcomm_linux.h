#pragma once

#include <chrono>
#include <cstdint>

#include "stream_result.h"

class COutputLog;

// How long one connect attempt may take. Paging a robot that is switched off costs about 5 s,
// and BlueZ may page twice (service search, then the RFCOMM channel); pairing on the way adds
// a little more.
inline constexpr std::chrono::milliseconds RFCOMM_CONNECT_DEADLINE{20'000};

struct RfcommDeadlines {
    std::chrono::milliseconds connect = RFCOMM_CONNECT_DEADLINE;
};

// OpenRfcommStream with a bound from now of the caller's choosing (the tests use short ones).
[[nodiscard]] StreamResult OpenRfcommStreamWithin(std::uint64_t address, COutputLog* log,
                                                  const RfcommDeadlines& deadlines);
