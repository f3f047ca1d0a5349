#pragma once

#include <string>
#include <string_view>

#include "editor_activity.h"

// The window's status line, and the headless program's lines for its changes: how the robot
// is, and whether a Scratch editor is talking to Norvane, in plain words.

enum class RobotStatus { NotConnected, Connecting, Connected };

struct StatusLineState {
    RobotStatus robot = RobotStatus::NotConnected;
    std::string robotName;  // the device connected or being connected; unused otherwise
    EditorsAsking editors;
    bool operator==(const StatusLineState&) const = default;
};

// Between the parts of the line: a middle dot, which no part contains.
inline constexpr std::string_view STATUS_SEPARATOR = " \xC2\xB7 ";

// "Connected to Buggy Red", "Connecting to Buggy Red...", "Not connected".
[[nodiscard]] std::string RobotStatusText(RobotStatus robot, const std::string& robotName);
// "Scratch 2 editor: asking", "Scratch 3: asking", both joined, or "No Scratch editor is asking
// Norvane yet".
[[nodiscard]] std::string EditorsStatusText(EditorsAsking editors);
// The robot's part, then the editors', joined by STATUS_SEPARATOR.
[[nodiscard]] std::string StatusLineText(const StatusLineState& state);
