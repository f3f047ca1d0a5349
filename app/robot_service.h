#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bt_zembrolitavance.h"
#include "connect_bounds.h"
#include "connect_session.h"
#include "editor_activity.h"
#include "http_server.h"
#include "link_target.h"
#include "output_log.h"

// What the robot service needs from the program around it (the window, or the headless
// session): all that its connect session asks of an owner, since the session talks to the owner
// directly, and the bridge's news. Every call but PostToOwner comes on the owner's thread.
class RobotServiceOwner : public ConnectSessionOwner {
  public:
    // Who is asking the bridge now, each time it changes.
    virtual void EditorsChanged(EditorsAsking asking) { (void)asking; }
};

// The robot and the bridge to it, the same for the window and the headless program: the link,
// its connect session and the bridge server, in one object that both owners start and stop.
// It hears of a lost link itself, and however the program lets go of the robot (a disconnect,
// the window closing, a stop asked of the program), the robot is left with its motors stopped
// whenever the editors may have set them running: nothing else stops them once the program is
// gone.
class RobotService final : public LinkErrorNotifier {
  public:
    // Said once the motors were stopped on letting go, and when they could not be.
    static constexpr std::string_view MOTORS_STOPPED_LINE =
        "The robot's motors were stopped before Norvane let it go.\r\n";
    static constexpr std::string_view MOTORS_NOT_STOPPED_LINE =
        "Norvane could not tell the robot to stop its motors before letting it go; switch the "
        "robot off if it still moves.\r\n";

    struct BridgeSettings {
        std::string port;  // as the command line gave it; "0" lets the system choose
        std::vector<std::string> addedOrigins;
    };

    // The link's lines and the bridge's notices go to log, on the owner's thread. log and
    // owner outlive this.
    RobotService(COutputLog& ownerLog, RobotServiceOwner& serviceOwner);
    // Stop()
    ~RobotService() override;
    RobotService(const RobotService&) = delete;
    RobotService& operator=(const RobotService&) = delete;

    // The virtual buggy the link connects to as LinkTarget::Simulator(). Before connecting.
    void AttachSimulator(InProcessRobot* robot) { link.AttachSimulator(robot); }
    // false, with the reason in the log, when the bridge cannot listen; SocketLayerFailed then
    // says whether the system's network layer itself did not start.
    [[nodiscard]] bool StartBridge(const BridgeSettings& settings);
    [[nodiscard]] bool SocketLayerFailed() const { return bridge.socketLayerFailed; }

    // Retries on: failed attempts and lost links are tried again (headless).
    void KeepTrying(bool on) { session.KeepTrying(on); }
    // Starts an attempt on target, unless one runs or the link is open.
    void Connect(const LinkTarget& target, ConnectBounds bounds = {});
    [[nodiscard]] bool Connecting() const { return session.Connecting(); }
    [[nodiscard]] bool LinkOpen() const { return link.StreamOpen(); }
    // Ends an attempt under way at once; no retry follows.
    void StopConnecting() { session.Stop(); }
    // Lets the robot go: its motors stopped first when they may run, then the link closed.
    // false when no open link was closed ("Error while disconnecting").
    bool Disconnect();
    // Ends any attempt, lets the robot go, and stops the bridge.
    void Stop();

    // Called on the receive thread: the loss is handled on the owner's thread.
    void PostLinkError(int errorCode) override;

    [[nodiscard]] BTZembrolitavance& Link() { return link; }
    [[nodiscard]] const HTTPServer& Bridge() const { return bridge; }

  private:
    COutputLog& log;
    RobotServiceOwner& owner;
    BTZembrolitavance link;
    ConnectSession session{link, log, owner};
    HTTPServer bridge;  // after the link: stopped before the link goes
};
