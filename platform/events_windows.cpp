// The program's events on Windows: a socket pair to wake a thread that waits in select or
// poll, and the console's and the session's requests to stop.

#include <winsock2.h>
//
#include <windows.h>

#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <utility>

#include "socket_pair.h"
#include "stop_signals_windows.h"
#include "system_error_text.h"
#include "wake_up_event.h"

// select watches sockets only, so the event is a pair of connected sockets: a byte sent into
// one end makes the other readable.
struct WakeUpEvent::Ends {
    SocketLayer layer;  // first, so that it outlives both sockets
    UniqueSocket writable;
    UniqueSocket readable;
};

WakeUpEvent::WakeUpEvent() = default;
WakeUpEvent::~WakeUpEvent() = default;

bool WakeUpEvent::Create() {
    auto made = std::make_unique<Ends>();
    int code = made->layer.error();
    if (code == 0) code = MakeSocketPair(made->writable, made->readable);
    u_long nonBlocking = 1;
    if (code == 0 && (::ioctlsocket(made->writable.get(), FIONBIO, &nonBlocking) != 0 ||
                      ::ioctlsocket(made->readable.get(), FIONBIO, &nonBlocking) != 0))
        code = ::WSAGetLastError();
    if (code != 0) {
        error_ = code;
        return false;
    }
    error_ = 0;
    ends = std::move(made);
    return true;
}

void WakeUpEvent::Signal() {
    if (!ends) return;
    // Would-block means the pair is full, and a full pair is readable: nothing is lost.
    (void)::send(ends->writable.get(), "w", 1, 0);
}

void WakeUpEvent::Drain() {
    if (!ends) return;
    char taken[64];
    while (::recv(ends->readable.get(), taken, sizeof taken, 0) > 0) {
    }
}

SocketHandle WakeUpEvent::fd() const {
    return ends ? ends->readable.get() : INVALID_SOCKET_HANDLE;
}

namespace {

// Windows ends a process this long after asking it to close at the earliest: the answer is
// held back at most this long.
constexpr DWORD CLOSE_GRACE_MS = 4000;
constexpr UINT WM_STOP_WATCHING = WM_APP + 1;
constexpr const wchar_t* WINDOW_CLASS = L"NorvaneStopRequests";

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};

}  // namespace

struct StopSignals::State {
    WakeUpEvent event;
    std::atomic<int> pending{0};
    std::unique_ptr<void, HandleCloser> released;  // set once the owner is gone
    std::mutex lock;
    bool live = true;  // guarded by lock
    Notify notify;     // guarded by lock: called only while live
    std::atomic<HWND> window{nullptr};

    // false once the owner is going: the request is then not ours.
    bool Raise(int signalNumber) {
        std::scoped_lock guard(lock);
        if (!live) return false;
        pending.store(signalNumber);
        event.Signal();
        if (notify) notify();
        return true;
    }
    void WaitUntilReleased() const { ::WaitForSingleObject(released.get(), CLOSE_GRACE_MS); }
};

namespace {

// The console's handlers run on threads of the system's, even while the process ends: the
// registry is never destroyed, and a handler holds the state it found for as long as it uses it.
struct Registry {
    std::mutex lock;
    std::shared_ptr<StopSignals::State> current;  // guarded by lock
};

Registry& TheRegistry() {
    static auto* registry = new Registry;
    return *registry;
}

std::shared_ptr<StopSignals::State> CurrentState() {
    Registry& registry = TheRegistry();
    std::scoped_lock guard(registry.lock);
    return registry.current;
}

BOOL WINAPI ConsoleHandler(DWORD event) {
    return StopSignals::OnConsoleEvent(event) ? TRUE : FALSE;
}

LRESULT CALLBACK StopWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* state = reinterpret_cast<StopSignals::State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_CLOSE:  // taskkill without /F
            if (state != nullptr) (void)state->Raise(SIGTERM);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // Once this returns, the session's end may take the process at any moment.
            if (wParam != FALSE && state != nullptr && state->Raise(SIGTERM)) {
                state->WaitUntilReleased();
            }
            return 0;
        case WM_STOP_WATCHING:
            ::DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

void WatchWindow(StopSignals::State* state, std::promise<void> ready) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = StopWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WINDOW_CLASS;
    ::RegisterClassW(&windowClass);  // fails harmlessly when a former one registered it
    // Hidden and top-level: taskkill and the session's end find it, the user never sees it.
    const HWND window = ::CreateWindowExW(0, WINDOW_CLASS, L"Norvane", WS_OVERLAPPED, 0, 0, 0, 0,
                                          nullptr, nullptr, instance, state);
    state->window.store(window);
    ready.set_value();
    if (window == nullptr) return;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
}

}  // namespace

StopSignals::StopSignals() = default;

StopSignals::~StopSignals() {
    if (!state) return;
    {
        Registry& registry = TheRegistry();
        std::scoped_lock guard(registry.lock);
        if (registry.current == state) registry.current.reset();
    }
    {
        // A handler that is calling notify finishes before this goes on; none starts afterwards.
        std::scoped_lock guard(state->lock);
        state->live = false;
    }
    ::SetEvent(state->released.get());
    if (windowThread.joinable()) {
        if (const HWND window = state->window.load(); window != nullptr) {
            ::PostMessageW(window, WM_STOP_WATCHING, 0, 0);
        }
        windowThread.join();
    }
    ::SetConsoleCtrlHandler(&ConsoleHandler, FALSE);
}

bool StopSignals::Create(Notify notify) {
    auto made = std::make_shared<State>();
    if (!made->event.Create()) {
        problem = SystemErrorText(made->event.error());
        return false;
    }
    made->released.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!made->released) {
        problem = SystemErrorText(static_cast<int>(::GetLastError()));
        return false;
    }
    made->notify = std::move(notify);
    if (::SetConsoleCtrlHandler(&ConsoleHandler, TRUE) == FALSE) {
        problem = SystemErrorText(static_cast<int>(::GetLastError()));
        return false;
    }
    {
        Registry& registry = TheRegistry();
        std::scoped_lock guard(registry.lock);
        registry.current = made;
    }
    state = std::move(made);
    return true;
}

void StopSignals::WatchWindowMessages() {
    if (!state || windowThread.joinable()) return;
    std::promise<void> ready;
    std::future<void> created = ready.get_future();
    windowThread = std::thread(WatchWindow, state.get(), std::move(ready));
    // Windows finds the window only once it exists: before the program says it is serving.
    created.wait();
}

SocketHandle StopSignals::fd() const {
    return state ? state->event.fd() : INVALID_SOCKET_HANDLE;
}

int StopSignals::Take() {
    if (!state) return 0;
    state->event.Drain();
    return state->pending.exchange(0);
}

bool StopSignals::OnConsoleEvent(unsigned long event) {
    const std::shared_ptr<State> current = CurrentState();
    if (!current || !current->Raise(event == CTRL_C_EVENT ? SIGINT : SIGTERM)) return false;
    // Once this returns, a closing console ends the process: let the robot be let go first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        current->WaitUntilReleased();
    }
    return true;
}
