#include <windows.h>
//
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "bt_zembrolitavance.h"
#include "headless_runner.h"
#include "http_server.h"
#include "output_log.h"
#include "virtual_buggy.h"

namespace {

// Long enough for a robot that is being switched on, short enough that a teacher does not wait.
constexpr std::chrono::seconds RECONNECT_DELAY{3};
// Windows ends a process whose console is closed this long after asking it to stop, at most.
constexpr DWORD CLOSE_GRACE_MS = 4000;
constexpr UINT WM_RUN_POSTED = WM_APP + 1;
constexpr const wchar_t* WINDOW_CLASS = L"NorvaneHeadless";

// The main thread's message queue is the program's main loop: other threads post their work to
// it, and the retry is a timer of the thread. Started from the desktop or a scheduler, the
// program has no console; Windows then asks it to stop through its windows (WM_CLOSE from
// taskkill, WM_ENDSESSION at log-off), so it keeps one hidden window for that. Ctrl+C in the
// console it was started from ends the loop too.
DWORD mainThread = 0;       // written before any other thread exists
HANDLE finished = nullptr;  // set once the robot has been let go; lives with the process

BOOL WINAPI OnConsoleControl(DWORD event) {
    ::PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
    // Once this returns, a closing console ends the process: let the robot be let go first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        ::WaitForSingleObject(finished, CLOSE_GRACE_MS);
    }
    return TRUE;
}

class HeadlessBridge final : public LinkErrorNotifier {
  public:
    explicit HeadlessBridge(const StartupOptions& startup) : options(startup) {}

    [[nodiscard]] bool Start();
    void Shut();
    void PostLinkError(int errorCode) override {
        Post([this, errorCode] { HandleLinkError(errorCode); });
    }
    void RunPosted();
    // A message of the main thread's own: work posted to it, or the retry's time.
    void OnThreadMessage(const MSG& message);

  private:
    void Post(std::function<void()> call);
    void TryConnect();
    void HandleLinkError(int code);
    void ScheduleRetry();
    [[nodiscard]] bool Connected() const {
        return robotLink.socketHandle.load() != INVALID_SOCKET_HANDLE;
    }

    const StartupOptions& options;
    UINT_PTR retryTimer = 0;
    COutputLog log;
    std::mutex postedLock;
    std::deque<std::function<void()>> posted;  // guarded by postedLock
    // Both outlive the link's receive thread, which reaches them.
    VirtualBuggy buggy;
    BTZembrolitavance robotLink;
    HTTPServer bridgeServer;  // after the link: stopped before the link goes
};

LRESULT CALLBACK StopWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ENDSESSION:
            if (wParam != FALSE) ::PostQuitMessage(0);
            return 0;
        case WM_CLOSE:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void HeadlessBridge::Post(std::function<void()> call) {
    std::scoped_lock guard(postedLock);
    const bool wasEmpty = posted.empty();
    posted.push_back(std::move(call));
    if (wasEmpty) ::PostThreadMessageW(mainThread, WM_RUN_POSTED, 0, 0);
}

void HeadlessBridge::OnThreadMessage(const MSG& message) {
    if (message.message == WM_RUN_POSTED) RunPosted();
    if (message.message == WM_TIMER && retryTimer != 0 && message.wParam == retryTimer) {
        ::KillTimer(nullptr, std::exchange(retryTimer, 0));
        TryConnect();
    }
}

void HeadlessBridge::RunPosted() {
    std::deque<std::function<void()>> calls;
    {
        std::scoped_lock guard(postedLock);
        calls.swap(posted);
    }
    for (std::function<void()>& call : calls) call();
}

bool HeadlessBridge::Start() {
    robotLink.logPane = &log;
    robotLink.notifyWindow = this;
    robotLink.AttachSimulator(&buggy);

    bridgeServer.notice = [this](const std::string& line) {
        Post([this, line] { log.AppendText(line); });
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
    if (retryTimer != 0) ::KillTimer(nullptr, std::exchange(retryTimer, 0));
    if (Connected()) robotLink.Disconnect();
    bridgeServer.Stop();
    RunPosted();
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
    if (retryTimer != 0) ::KillTimer(nullptr, retryTimer);
    retryTimer = ::SetTimer(
        nullptr, 0, static_cast<UINT>(std::chrono::milliseconds(RECONNECT_DELAY).count()), nullptr);
}

}  // namespace

int RunHeadless(const StartupOptions& options) {
    // The thread's message queue exists from its first look at it.
    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    mainThread = ::GetCurrentThreadId();
    finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = StopWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WINDOW_CLASS;
    ::RegisterClassW(&windowClass);
    // Hidden and top-level: taskkill and the session's end find it, the user never sees it.
    // Without a desktop to put it on (Wine with no display) the program runs all the same.
    const HWND stopWindow = ::CreateWindowExW(0, WINDOW_CLASS, L"Norvane", WS_OVERLAPPED, 0, 0, 0,
                                              0, nullptr, nullptr, instance, nullptr);
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);

    bool started = false;
    {
        HeadlessBridge bridge(options);
        started = bridge.Start();
        if (started) {
            while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
                if (message.hwnd == nullptr) {
                    bridge.OnThreadMessage(message);
                } else {
                    ::DispatchMessageW(&message);
                }
            }
            bridge.Shut();
        }
    }
    if (finished != nullptr) ::SetEvent(finished);
    if (stopWindow != nullptr) ::DestroyWindow(stopWindow);
    return started ? 0 : 1;
}
