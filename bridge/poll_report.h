#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "wire_protocol.h"

// The text of a poll answer after its Content-Type header: "Content-Length: N\r\n\r\n", one line
// for each sensor slot and one for the API version, extraLines (each ending in "\n"), "\r\n"
// and a NUL. Returns its length without the NUL, or 0 (nothing written) when it does not fit.
[[nodiscard]] int BuildPollReport(std::span<char> out, const SensorSnapshot& sensors,
                                  std::uint8_t apiVersion, std::string_view extraLines = {});
