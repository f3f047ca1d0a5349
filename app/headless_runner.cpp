#include "headless_runner.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bt_zembrolitavance.h"
#include "http_server.h"
#include "link_error_mailbox.h"
#include "log_line_mailbox.h"
#include "output_log.h"
#include "retry_timer.h"
#include "stop_signals.h"
#include "virtual_buggy.h"

namespace {

// Long enough for a robot that is being switched on, short enough that a teacher does not wait.
constexpr std::chrono::seconds RECONNECT_DELAY{3};

class HeadlessBridge {
  public:
    explicit HeadlessBridge(const StartupOptions& startup) : options(startup) {}

    [[nodiscard]] bool Start();
    void Run(StopSignals& signals);
    void Shut();

  private:
    void TryConnect();
    void HandleLinkError(int code);
    void ScheduleRetry();
    [[nodiscard]] bool Connected() const {
        return robotLink.socketHandle.load() != INVALID_SOCKET_HANDLE;
    }

    const StartupOptions& options;
    COutputLog log;
    LinkErrorMailbox mailbox;
    LogLineMailbox bridgeNotices;  // the bridge's lines, from its thread to this one
    RetryTimer retryTimer;
    // The log, the mailbox and the buggy are declared before the link, so they outlive it and its
    // receive thread: the link writes to the log, its receive thread posts errors to the mailbox,
    // and the virtual buggy serves the far end of its stream.
    VirtualBuggy buggy;
    BTZembrolitavance robotLink;
    HTTPServer bridgeServer;  // after the link: stopped before the link goes
};

bool HeadlessBridge::Start() {
    if (!mailbox.Create() || !bridgeNotices.Create() || !retryTimer.Create()) {
        log.AppendText(std::string("Cannot start: ") + std::strerror(errno) + "\r\n");
        return false;
    }
    robotLink.logPane = &log;
    robotLink.notifyWindow = &mailbox;
    robotLink.AttachSimulator(&buggy);

    bridgeServer.notice = [this](const std::string& line) { bridgeNotices.Post(line); };
    if (!bridgeServer.Start(robotLink)) {
        log.AppendText(bridgeServer.startProblem);
        return false;
    }
    log.AppendText("The Scratch 2 editor reaches Norvane at http://127.0.0.1:" +
                   std::to_string(bridgeServer.BoundPort()) + "/\r\n");
    if (options.connectTarget) TryConnect();
    return true;
}

void HeadlessBridge::Run(StopSignals& signals) {
    while (true) {
        std::array<pollfd, 4> waitSet{{
            {signals.fd(), POLLIN, 0},
            {mailbox.fd(), POLLIN, 0},
            {retryTimer.fd(), POLLIN, 0},
            {bridgeNotices.fd(), POLLIN, 0},
        }};
        if (::poll(waitSet.data(), waitSet.size(), -1) < 0) {
            if (errno == EINTR) continue;
            log.AppendText(std::string("Stopping: ") + std::strerror(errno) + "\r\n");
            return;
        }
        if (waitSet[0].revents != 0 && signals.Take() != 0) return;
        if (waitSet[1].revents != 0) {
            if (const auto code = mailbox.Take()) HandleLinkError(*code);
        }
        if (waitSet[2].revents != 0 && retryTimer.TakeExpiry()) TryConnect();
        if (waitSet[3].revents != 0) {
            for (const std::string& line : bridgeNotices.Take()) log.AppendText(line);
        }
    }
}

void HeadlessBridge::Shut() {
    retryTimer.Disarm();
    if (Connected()) robotLink.Disconnect();
    bridgeServer.Stop();
    for (const std::string& line : bridgeNotices.Take()) log.AppendText(line);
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
    retryTimer.Arm(RECONNECT_DELAY);
}

}  // namespace

int RunHeadless(const StartupOptions& options) {
    // Before any thread exists, so that every thread has the stop signals blocked.
    StopSignals signals;
    if (!signals.Create()) {
        std::fprintf(stderr, "Cannot catch SIGINT and SIGTERM: %s\n", signals.problem.c_str());
        return 1;
    }
    HeadlessBridge bridge(options);
    if (!bridge.Start()) return 1;
    bridge.Run(signals);
    bridge.Shut();
    return 0;
}
