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

// What a poll's answer reports: the robot's last frame and version while one is connected, the
// editor's jobs still waiting, and the header lines for an editor's page.
struct PollState {
    bool connected = false;
    SensorSnapshot sensors{};
    std::uint8_t apiVersion = 0;
    std::string_view busy;          // the _busy line ("_busy 4 5\n"), or empty
    std::string_view extraHeaders;  // whole header lines, or empty
};
// The whole poll answer, written into `answerArea` with the help of `reportArea`; never empty.
[[nodiscard]] std::string_view PollAnswer(std::span<char> reportArea, std::span<char> answerArea,
                                          const PollState& state);
