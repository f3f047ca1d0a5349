#include "status_line.h"

#include "visible_text.h"

std::string RobotStatusText(RobotStatus robot, const std::string& robotName) {
    switch (robot) {
        case RobotStatus::NotConnected:
            return "Not connected";
        case RobotStatus::Connecting:
            return "Connecting to " + VisibleText(robotName) + "...";
        case RobotStatus::Connected:
            return "Connected to " + VisibleText(robotName);
    }
    return {};
}

std::string EditorsStatusText(EditorsAsking editors) {
    constexpr const char* SCRATCH2 = "Scratch 2 editor: asking";
    constexpr const char* SCRATCH3 = "Scratch 3: asking";
    if (editors.scratch2 && editors.scratch3) {
        return SCRATCH2 + std::string(STATUS_SEPARATOR) + SCRATCH3;
    }
    if (editors.scratch2) return SCRATCH2;
    if (editors.scratch3) return SCRATCH3;
    return "No Scratch editor is asking Norvane yet";
}

std::string StatusLineText(const StatusLineState& state) {
    return RobotStatusText(state.robot, state.robotName) + std::string(STATUS_SEPARATOR) +
           EditorsStatusText(state.editors);
}
