#include <windows.h>
//
#include <utility>

#include "headless_loop.h"
#include "stop_signals.h"
#include "system_error_text.h"

namespace {

constexpr UINT WM_WOKEN = WM_APP + 1;
constexpr UINT WM_STOP_ASKED = WM_APP + 2;

}  // namespace

// Other threads post to the thread's message queue, and the retry is a timer of the thread.
// Started from the desktop or a scheduler the program has no console: Windows then asks it to
// stop through its windows, which the stop signals watch.
struct HeadlessLoop::Platform {
    DWORD thread = 0;
    UINT_PTR retryTimer = 0;
    StopSignals signals;  // last: its handlers post to the thread
};

HeadlessLoop::HeadlessLoop() : platform(std::make_unique<Platform>()) {
    // The thread's message queue exists from its first look at it, so that nothing posted
    // before Run is lost.
    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    platform->thread = ::GetCurrentThreadId();
}

HeadlessLoop::~HeadlessLoop() {
    DisarmRetry();
}

bool HeadlessLoop::Create() {
    const DWORD thread = platform->thread;
    const auto askToStop = [thread] { ::PostThreadMessageW(thread, WM_STOP_ASKED, 0, 0); };
    if (!platform->signals.Create(askToStop)) {
        problem = "Cannot catch Ctrl+C and the console closing: " + platform->signals.problem;
        return false;
    }
    platform->signals.WatchWindowMessages();
    return true;
}

void HeadlessLoop::Wake() {
    ::PostThreadMessageW(platform->thread, WM_WOKEN, 0, 0);
}

void HeadlessLoop::ArmRetry(std::chrono::milliseconds delay) {
    DisarmRetry();
    platform->retryTimer = ::SetTimer(nullptr, 0, static_cast<UINT>(delay.count()), nullptr);
}

void HeadlessLoop::DisarmRetry() {
    if (platform->retryTimer != 0) ::KillTimer(nullptr, std::exchange(platform->retryTimer, 0));
}

std::string HeadlessLoop::Run(const Handlers& handlers) {
    MSG message;
    while (true) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) return {};  // WM_QUIT
        if (got < 0) return SystemErrorText(static_cast<int>(::GetLastError()));
        if (message.hwnd != nullptr) {
            ::DispatchMessageW(&message);
        } else if (message.message == WM_STOP_ASKED) {
            (void)platform->signals.Take();
            return {};
        } else if (message.message == WM_WOKEN) {
            handlers.woken();
        } else if (message.message == WM_TIMER && platform->retryTimer != 0 &&
                   message.wParam == platform->retryTimer) {
            DisarmRetry();
            handlers.retryDue();
        }
    }
}
