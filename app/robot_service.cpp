#include "robot_service.h"

#include <utility>

#include "command_catalogue.h"

RobotService::RobotService(COutputLog& ownerLog, RobotServiceOwner& serviceOwner)
    : log(ownerLog), owner(serviceOwner) {
    link.SetLog(&log);
    link.SetErrorNotifier(this);
}

RobotService::~RobotService() {
    Stop();
    link.SetErrorNotifier(nullptr);
}

bool RobotService::StartBridge(const BridgeSettings& settings) {
    // The bridge's news comes on its own thread; the log is written on the owner's only.
    bridge.notice = [this](const std::string& line) {
        owner.PostToOwner([this, line] { log.AppendText(line); });
    };
    bridge.editorsChanged = [this](EditorsAsking asking) {
        owner.PostToOwner([this, asking] { owner.EditorsChanged(asking); });
    };
    bridge.addedOrigins = settings.addedOrigins;
    if (bridge.Start(link, settings.port)) return true;
    log.AppendText(bridge.startProblem);
    return false;
}

void RobotService::Connect(const LinkTarget& target, ConnectBounds bounds) {
    session.Start(target, bounds);
}

void RobotService::PostLinkError(int errorCode) {
    owner.PostToOwner([this, errorCode] { session.LinkLost(errorCode); });
}

bool RobotService::Disconnect() {
    // From here on no packet of the bridge's can come after the stop: the robot is left with
    // the last word, whatever an editor asks meanwhile.
    link.HoldOtherWriters();
    if (link.Ready() && bridge.MotorsMayRun()) {
        log.AppendText(std::string(link.WriteLastPacket(MOTOR_STOP) ? MOTORS_STOPPED_LINE
                                                                    : MOTORS_NOT_STOPPED_LINE));
    }
    return link.Disconnect();
}

void RobotService::Stop() {
    session.Stop();
    if (link.StreamOpen()) (void)Disconnect();
    bridge.Stop();
}
