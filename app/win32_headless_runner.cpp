#include <windows.h>
//
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "bt_zembrolitavance.h"
#include "headless_runner.h"
#include "http_server.h"
#include "output_log.h"
#include "virtual_buggy.h"

namespace {

// Long enough for a robot that is being switched on, short enough that a teacher does not wait.
constexpr std::chrono::seconds RECONNECT_DELAY{3};
// Windows ends a process whose console is closed this long after asking it to stop, at most.
constexpr std::chrono::seconds CLOSE_GRACE{4};

// The program's main thread sleeps here until another thread hands it work, the retry time
// comes, or the program is asked to stop.
class MainThreadQueue {
  public:
    void Post(std::function<void()> call) {
        {
            std::scoped_lock guard(lock);
            calls.push_back(std::move(call));
        }
        wake.notify_one();
    }
    void RequestStop() {
        {
            std::scoped_lock guard(lock);
            stopRequested = true;
        }
        wake.notify_one();
    }
    void ArmTimer(std::chrono::steady_clock::duration delay) {
        std::scoped_lock guard(lock);
        timerDue = std::chrono::steady_clock::now() + delay;
    }
    void DisarmTimer() {
        std::scoped_lock guard(lock);
        timerDue.reset();
    }
    // Runs posted calls, and onTimer when the timer is due, until a stop is requested.
    void Run(const std::function<void()>& onTimer) {
        std::unique_lock guard(lock);
        while (!stopRequested) {
            if (!calls.empty()) {
                std::function<void()> call = std::move(calls.front());
                calls.pop_front();
                guard.unlock();
                call();
                guard.lock();
                continue;
            }
            if (timerDue && std::chrono::steady_clock::now() >= *timerDue) {
                timerDue.reset();
                guard.unlock();
                onTimer();
                guard.lock();
                continue;
            }
            if (timerDue) {
                wake.wait_until(guard, *timerDue);
            } else {
                wake.wait(guard);
            }
        }
    }
    // What is still queued once the loop has ended.
    void RunLeftovers() {
        std::deque<std::function<void()>> left;
        {
            std::scoped_lock guard(lock);
            left.swap(calls);
        }
        for (auto& call : left) call();
    }
    void MarkFinished() {
        {
            std::scoped_lock guard(lock);
            finished = true;
        }
        wake.notify_all();
    }
    void WaitFinished(std::chrono::steady_clock::duration bound) {
        std::unique_lock guard(lock);
        wake.wait_for(guard, bound, [this] { return finished; });
    }

  private:
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> calls;
    std::optional<std::chrono::steady_clock::time_point> timerDue;
    bool stopRequested = false;
    bool finished = false;
};

// Ctrl+C, Ctrl+Break and closing the console reach the program on a thread of the system's,
// which may still be running when the program ends: the queue lives as long as the process.
MainThreadQueue& ProgramQueue() {
    static MainThreadQueue queue;
    return queue;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    ProgramQueue().RequestStop();
    // Once this returns, a closing console ends the process: let the robot be let go first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        ProgramQueue().WaitFinished(CLOSE_GRACE);
    }
    return TRUE;
}

class HeadlessBridge final : public LinkErrorNotifier {
  public:
    HeadlessBridge(const StartupOptions& startup, MainThreadQueue& mainQueue)
        : options(startup), queue(mainQueue) {}

    [[nodiscard]] bool Start();
    void Run() {
        queue.Run([this] { TryConnect(); });
    }
    void Shut();
    void PostLinkError(int errorCode) override {
        queue.Post([this, errorCode] { HandleLinkError(errorCode); });
    }

  private:
    void TryConnect();
    void HandleLinkError(int code);
    void ScheduleRetry();
    [[nodiscard]] bool Connected() const {
        return robotLink.socketHandle.load() != INVALID_SOCKET_HANDLE;
    }

    const StartupOptions& options;
    COutputLog log;
    MainThreadQueue& queue;
    // Both outlive the link's receive thread, which reaches them.
    VirtualBuggy buggy;
    BTZembrolitavance robotLink;
    HTTPServer bridgeServer;  // after the link: stopped before the link goes
};

bool HeadlessBridge::Start() {
    robotLink.logPane = &log;
    robotLink.notifyWindow = this;
    robotLink.AttachSimulator(&buggy);

    bridgeServer.notice = [this](const std::string& line) {
        queue.Post([this, line] { log.AppendText(line); });
    };
    if (!bridgeServer.Start(robotLink)) {
        log.AppendText(bridgeServer.startProblem);
        return false;
    }
    log.AppendText("The Scratch 2 editor reaches Norvane at http://127.0.0.1:" +
                   std::to_string(bridgeServer.BoundPort()) + "/\r\n");
    if (options.connectTarget) TryConnect();
    return true;
}

void HeadlessBridge::Shut() {
    queue.DisarmTimer();
    if (Connected()) robotLink.Disconnect();
    bridgeServer.Stop();
    queue.RunLeftovers();
    log.AppendText("Stopped\r\n");
}

void HeadlessBridge::TryConnect() {
    if (Connected()) return;
    log.AppendText("Connecting to " + options.connectTarget->ToText() + "\r\n");
    if (robotLink.Connect(*options.connectTarget)) {
        log.AppendText("Connected! (try scratch)\r\n");
        return;
    }
    log.AppendText("Failed to connect\r\n");
    ScheduleRetry();
}

void HeadlessBridge::HandleLinkError(int code) {
    // Notices from a link already dropped have nothing left to drop.
    if (!Connected()) return;
    robotLink.ReportError(code);
    robotLink.DropAfterError();
    ScheduleRetry();
}

void HeadlessBridge::ScheduleRetry() {
    if (!options.connectTarget) return;
    log.AppendText("Trying again in " + std::to_string(RECONNECT_DELAY.count()) + " seconds\r\n");
    queue.ArmTimer(RECONNECT_DELAY);
}

}  // namespace

int RunHeadless(const StartupOptions& options) {
    bool started = false;
    {
        HeadlessBridge bridge(options, ProgramQueue());
        // Before anything can block: a Ctrl+C during the start still stops the program cleanly.
        ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
        started = bridge.Start();
        if (started) {
            bridge.Run();
            bridge.Shut();
        }
    }
    ProgramQueue().MarkFinished();
    return started ? 0 : 1;
}
