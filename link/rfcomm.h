#pragma once

#include <cstdint>

#include "connect_bounds.h"
#include "stream_result.h"

class COutputLog;

// Opens an RFCOMM stream to the serial port service of the robot at this Bluetooth address
// (12:34:56:78:9A:BC is 0x123456789ABC). Blocks the calling thread until the stream stands or
// the attempt has failed, at the latest by bounds.deadline (CONNECT_DEADLINE from the call when
// it has none), or soon after bounds.stop is requested. Notes such as a fallback taken go to log
// when it is not null.
[[nodiscard]] StreamResult OpenRfcommStream(std::uint64_t address, COutputLog* log,
                                            const ConnectBounds& bounds = {});
