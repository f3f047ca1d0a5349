#include "headless_session.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "headless_loop.h"
#include "output_log.h"
#include "robot_service.h"
#include "scratch3_help_page.h"
#include "status_line.h"
#include "virtual_buggy.h"

namespace {

// Everything runs on the loop's thread: the link's receive thread, the connect attempt's thread
// and the bridge's thread post their news to it instead of acting themselves. The loop's thread
// never waits for the robot, so a request to stop is seen at once.
class HeadlessSession final : private RobotServiceOwner {
  public:
    HeadlessSession(const StartupOptions& startup, HeadlessLoop& mainLoop, LogFile* logFile)
        : options(startup), loop(mainLoop) {
        log.AttachFile(logFile);
    }

    [[nodiscard]] bool Start();
    void Run();
    void Shut();

  private:
    void Post(std::function<void()> call);
    void RunPosted();
    void TryConnect();
    // The robot service's calls.
    void PostToOwner(std::function<void()> call) override { Post(std::move(call)); }
    void ShowAttemptLine(const std::string& line) override { log.PassOn(line); }
    void AttemptEnded(bool connected) override {
        TellRobot(connected ? RobotStatus::Connected : RobotStatus::NotConnected);
    }
    void LinkDropped() override { TellRobot(RobotStatus::NotConnected); }
    void ArmRetry(std::chrono::milliseconds delay) override { loop.ArmRetry(delay); }
    void EditorsChanged(EditorsAsking asking) override { TellEditors(asking); }
    // The window's status line, a line of the log for each change of either part.
    void TellRobot(RobotStatus now);
    void TellEditors(EditorsAsking now);

    const StartupOptions& options;
    HeadlessLoop& loop;
    COutputLog log;
    RobotStatus robotStatus = RobotStatus::NotConnected;
    EditorsAsking editorsAsking;
    std::mutex postedLock;
    std::deque<std::function<void()>> posted;  // guarded by postedLock
    // The log, the posted calls and the buggy are declared before the robot, so they outlive
    // it and the threads that reach them.
    VirtualBuggy buggy;
    RobotService robot{log, *this};
};

void HeadlessSession::Post(std::function<void()> call) {
    std::scoped_lock guard(postedLock);
    const bool wasEmpty = posted.empty();
    posted.push_back(std::move(call));
    if (wasEmpty) loop.Wake();
}

void HeadlessSession::RunPosted() {
    std::deque<std::function<void()>> calls;
    {
        std::scoped_lock guard(postedLock);
        calls.swap(posted);
    }
    for (std::function<void()>& call : calls) call();
}

bool HeadlessSession::Start() {
    robot.AttachSimulator(&buggy);
    if (!robot.StartBridge({options.port, options.addedOrigins})) return false;
    const std::uint16_t port = robot.Bridge().BoundPort();
    log.AppendText("The Scratch 2 editor reaches Norvane at http://127.0.0.1:" +
                   std::to_string(port) + "/\r\n");
    log.AppendText(Scratch3StartLines(port, options.addedOrigins));
    // Where the status starts; with a robot to connect, its first change follows at once.
    if (!options.connectTarget) log.AppendText(RobotStatusText(robotStatus, {}) + "\r\n");
    log.AppendText(EditorsStatusText(editorsAsking) + "\r\n");
    if (options.connectTarget) {
        robot.KeepTrying(true);
        TryConnect();
    }
    return true;
}

void HeadlessSession::Run() {
    const std::string failure = loop.Run({
        .woken = [this] { RunPosted(); },
        .retryDue = [this] { TryConnect(); },
    });
    if (!failure.empty()) log.AppendText("Stopping: " + failure + "\r\n");
}

void HeadlessSession::Shut() {
    loop.DisarmRetry();
    // The attempt under way sees the stop in whichever wait it is, and ends; the robot is let
    // go with its motors stopped.
    robot.Stop();
    // The bridge's last lines, and link errors that have nothing left to drop.
    RunPosted();
    log.AppendText("Stopped\r\n");
}

void HeadlessSession::TryConnect() {
    if (robot.LinkOpen() || robot.Connecting()) return;
    TellRobot(RobotStatus::Connecting);
    robot.Connect(*options.connectTarget);
}

void HeadlessSession::TellRobot(RobotStatus now) {
    if (now == robotStatus) return;
    robotStatus = now;
    // Headless, a robot is known only by what the command line named; the virtual buggy by
    // the name the window lists it by.
    std::string name;
    if (options.connectTarget) {
        name = options.connectTarget->kind == LinkTarget::Kind::Simulator
                   ? VIRTUAL_BUGGY_NAME
                   : options.connectTarget->ToText();
    }
    log.AppendText(RobotStatusText(robotStatus, name) + "\r\n");
}

void HeadlessSession::TellEditors(EditorsAsking now) {
    if (now == editorsAsking) return;
    editorsAsking = now;
    log.AppendText(EditorsStatusText(editorsAsking) + "\r\n");
}

}  // namespace

int RunHeadless(const StartupOptions& options) {
    // Outliving the session, which writes to it until its last line.
    LogFile logFile;
    if (!options.logFile.empty() && !logFile.Open(options.logFile)) {
        // A service would otherwise run for weeks with nothing where its log was expected.
        std::fprintf(stderr, "--log-file: Norvane %s\n", logFile.problem.c_str());
        return 2;
    }
    // Before any thread exists; and outliving the session, so that a closing console waits
    // until the robot has been let go.
    HeadlessLoop loop;
    if (!loop.Create()) {
        std::fprintf(stderr, "%s\n", loop.problem.c_str());
        return 1;
    }
    HeadlessSession session(options, loop, logFile.IsOpen() ? &logFile : nullptr);
    if (!session.Start()) return 1;
    session.Run();
    session.Shut();
    return 0;
}
