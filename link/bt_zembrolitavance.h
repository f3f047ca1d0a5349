#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "bt_device.h"
#include "output_log.h"
#include "waiting_robot.h"
#include "wire_protocol.h"

// Receives link errors from the receive thread, and its one notice that is no error
// (LINK_SENT_UNKNOWN_BYTES). The implementation hands the code over to the thread that owns the
// window and returns at once; it never touches the log itself.
class LinkErrorNotifier {
  public:
    virtual ~LinkErrorNotifier() = default;
    virtual void PostLinkError(int errorCode) = 0;
};

// The code the receive thread reports when the link was given up because the robot stopped
// taking what was written to it. Not a system code: ReportError has its own words for it.
inline constexpr int LINK_STOPPED_TAKING_COMMANDS = -2;
// What the log says for it: the robot is let go, as for any lost link.
inline constexpr std::string_view STOPPED_TAKING_COMMANDS_LINE =
    "The robot stopped taking commands, so Norvane let go of it.\r\n";

// The code Connect reports when the robot did not answer the version request within its wait: a
// robot that says nothing is not taken for one that works, and its stream is closed.
inline constexpr int LINK_ROBOT_DID_NOT_ANSWER = -3;
inline constexpr std::string_view ROBOT_DID_NOT_ANSWER_LINE =
    "The robot did not answer; check that it is switched on and running its Bluetooth "
    "program\r\n";

// The code the receive thread hands over, once a connection, when the robot has sent bytes that
// are no message. Not a loss: the link stands; its owner logs TakeUnknownBytesLine on its own
// thread.
inline constexpr int LINK_SENT_UNKNOWN_BYTES = -4;
// The line for it: "The robot sent 5 bytes Norvane does not understand\r\n".
[[nodiscard]] std::string UnknownBytesLine(std::uint64_t count);

// The link to one Zembrolitavance robot: the stream, the receive thread, and the state the
// robot's messages update (sensor slots, acknowledgements, API version).
class BTZembrolitavance : public BTDevice, public WaitingRobot {
  public:
    static constexpr std::size_t RECEIVE_BUFFER_SIZE = 1024;

    BTZembrolitavance() = default;
    ~BTZembrolitavance() override;

    // How long Connect waits for the robot's version reply, unless SetVersionWait says
    // otherwise.
    static constexpr std::chrono::milliseconds VERSION_WAIT{3000};

    // Where the link writes its lines, and whom the receive thread tells of a lost link. Set
    // before connecting; the log may be changed between connects.
    void SetLog(COutputLog* log) { logPane = log; }
    void SetErrorNotifier(LinkErrorNotifier* notifier) { notifyWindow = notifier; }
    void SetVersionWait(std::chrono::milliseconds wait) { versionWait = wait; }

    // Its owner runs these one at a time, on whichever thread it likes (the window connects on
    // a thread of its own, so that it stays responsive); they write their lines to the log.
    // bounds limit opening the stream; the version wait follows, which bounds.stop ends too.
    // true when the robot is ready: the stream stands and the version came. A robot that does
    // not answer within the version wait (ROBOT_DID_NOT_ANSWER_LINE), a stop or a lost link
    // gives false, with the link closed and its state reset.
    bool Connect(const LinkTarget& target, const ConnectBounds& bounds = {});
    // Both reset what the robot last told (readings, version), so that nothing of this session
    // is reported as the next one's.
    bool Disconnect();
    void DropAfterError();
    // Logs the system's text for code, an errno-style code read where the failure happened,
    // and returns it. 0 names no failure and logs nothing; the link's own codes have their own
    // words: STOPPED_TAKING_COMMANDS_LINE, ROBOT_DID_NOT_ANSWER_LINE. LINK_SENT_UNKNOWN_BYTES
    // is no failure: its line is TakeUnknownBytesLine's, for the owner's log.
    int ReportError(int code);
    // Asks for the version and waits for the reply, within the version wait; a stop ends the
    // wait and the stream. 0 when the reply came (ReadSensors reports it); otherwise the code
    // for ReportError: the write's failure, LINK_ROBOT_DID_NOT_ANSWER, or the lost link's. Without
    // a reply the version stays awaited, so that nothing else goes to a robot that has not
    // answered; Connect then lets it go.
    [[nodiscard]] int QueryApiVersion(const std::stop_token& stop = {});
    // The line that LINK_SENT_UNKNOWN_BYTES stands for, with how many bytes the robot had sent
    // that are no message when the receive thread told of them; empty once it has been taken.
    // Callable from any thread.
    [[nodiscard]] std::string TakeUnknownBytesLine();

    // Bridge server side. Writes the whole packet to the robot, retrying short writes; false
    // when no robot is connected, the stream failed, or other writers are held. Never raises
    // SIGPIPE. Never waits longer than the write bound (BTDevice): a robot that has not taken
    // the packet by then is lost, and the receive thread tells the notifier so with
    // LINK_STOPPED_TAKING_COMMANDS.
    bool WritePacket(std::span<const std::uint8_t> packet) override;
    [[nodiscard]] bool Connected() const override { return StreamOpen(); }
    // Writes the packet while other writers are held (HoldOtherWriters), as the last the
    // robot gets before the link closes.
    bool WriteLastPacket(std::span<const std::uint8_t> packet);
    // The robot may be sent packets: the stream is open and the version reply has come (a robot
    // that does not answer is let go instead). Until then the version request must be the only
    // thing the robot has been sent, or an answer to something else could be taken for the
    // version. Callable from any thread; the state listener hears when it becomes true.
    [[nodiscard]] bool Ready() const override { return StreamOpen() && !awaitingVersion.load(); }
    // Every acknowledgement the robot has sent; it only grows, across connections too.
    [[nodiscard]] std::uint64_t AcknowledgementsReceived() const override {
        return acknowledgementsReceived.load();
    }
    // Asks the robot for a sensor frame. false when nothing was written: no robot, the stream
    // failed, or the version reply is still awaited (a frame would then be taken for it).
    bool RequestSensors();
    // Clears sensorsFresh and asks for a frame, so that SensorsFresh tells when the robot's
    // answer to this request (or a later one) has been stored. false when none was asked for.
    bool RequestFreshFrame() override;
    [[nodiscard]] bool SensorsFresh() const override { return sensorsFresh.load(); }
    // Called on whichever thread changed what the bridge waits on: an acknowledgement came, a
    // frame was stored, the version came, the link opened, was lost or was let go. It must
    // return at once and take no lock of the link's. Empty to stop the calls; the change is in
    // force when this returns.
    void SetStateListener(std::function<void(RobotNews news)> listener);
    // What a poll reports: the values of the last stored frame and the robot's API version.
    struct SensorReading {
        SensorSnapshot sensors{};
        std::uint8_t apiVersion = 0;
    };
    // A copy of both, taken under sensorLock, so that the values never mix two frames.
    [[nodiscard]] SensorReading ReadSensors() const;

  private:
    class MessageApplier;

    void ReceiveLoop();
    // Sets stopReceiving, shuts the stream down so that a pending read returns, and joins.
    void StopReceiveThread();
    void ResetConnectionState();
    // A connect that was stopped, or whose link was lost, leaves nothing open behind it.
    void GiveUpAttempt();
    void WakeWaiters(RobotNews news = NEWS_LINK);
    void Log(const char* text);

    std::atomic<bool> stopReceiving{false};
    mutable std::mutex sensorLock;
    SensorSnapshot sensors{};  // guarded by sensorLock
    std::atomic<std::uint64_t> acknowledgementsReceived{0};
    std::atomic<bool> sensorsFresh{true};
    std::atomic<bool> awaitingVersion{false};
    std::atomic<std::uint8_t> apiVersion{0};
    LinkErrorNotifier* notifyWindow = nullptr;  // the window, or in headless mode the session
    COutputLog* logPane = nullptr;              // the log, which reaches a pane only in the window
    std::chrono::milliseconds versionWait = VERSION_WAIT;

    // True from the start of the receive thread until its loop has ended (stopped, or the link
    // was lost), so that Connect's wait for the version ends with the link.
    std::atomic<bool> receiving{false};
    // Why the receive thread's loop ended on its own: the code it reported.
    std::atomic<int> lossCode{0};
    // The bytes that were no message when the receive thread told of them, until the line
    // saying so is taken.
    std::atomic<std::uint64_t> unknownBytesToTell{0};

    // Connect's wait for the version reply, woken when the receive thread changes the shared
    // state; the same change goes to the state listener.
    mutable std::mutex waitLock;
    mutable std::condition_variable stateChanged;
    std::function<void(RobotNews)> stateListener;  // guarded by waitLock

    std::jthread receiveThread;
};
