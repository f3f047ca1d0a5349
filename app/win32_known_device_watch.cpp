#include <windows.h>
//
#include <dbt.h>

#include <stop_token>
#include <utility>

#include "device_discovery.h"

// Windows tells every top-level window when devices come and go (WM_DEVICECHANGE), so the watch
// keeps a hidden one on its thread. Only the program's side needs a window system, so this part
// of the device watch lives here rather than beside the listing.

namespace {

constexpr wchar_t WATCH_WINDOW_CLASS[] = L"NorvaneKnownDeviceWatch";
// Posted to the watch's window: read the list again. Posted to its thread: see whether the
// watch is to end.
constexpr UINT WM_LOOK_AGAIN = WM_APP + 1;
constexpr UINT WM_WAKE_UP = WM_APP + 2;

LRESULT CALLBACK WatchWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DEVICECHANGE:
            // Pairing or forgetting a device changes the system's device tree. The notice is
            // sent, which wakes no wait for messages: a posted one carries it on.
            if (wParam == DBT_DEVNODES_CHANGED) ::PostMessageW(window, WM_LOOK_AGAIN, 0, 0);
            return TRUE;
        case WM_CLOSE:
            // taskkill asks every top-level window of the program to close; this one goes only
            // with the watch.
            return 0;
        case WM_LOOK_AGAIN:
            if (auto* due = reinterpret_cast<bool*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
                *due = true;
            }
            return 0;
        default:
            return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

// Not a message-only window: those hear no broadcasts.
HWND CreateWatchWindow() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WatchWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WATCH_WINDOW_CLASS;
    // A second watch finds the class registered already.
    (void)::RegisterClassExW(&windowClass);
    return ::CreateWindowExW(0, WATCH_WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             instance, nullptr);
}

}  // namespace

void KnownDeviceWatch::Start(Handler changed) {
    Stop();
    thread = std::jthread([this, handler = std::move(changed)](std::stop_token stop) {
        const HWND window = CreateWatchWindow();
        if (window == nullptr) {
            // Nothing will tell of a change: one listing, and the watch ends.
            handler(ListKnownDevices());
            return;
        }
        bool due = true;  // the first listing, so that a change made just before is not missed
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&due));
        wakeTarget.store(window);
        {
            // Runs at once if the stop came before the window was there. The thread, which has a
            // message queue now, is woken rather than the window.
            const DWORD watchThread = ::GetCurrentThreadId();
            const std::stop_callback wake(
                stop, [watchThread] { ::PostThreadMessageW(watchThread, WM_WAKE_UP, 0, 0); });
            MSG message{};
            while (!stop.stop_requested()) {
                if (due) {
                    due = false;
                    DeviceListing listing = ListKnownDevices();
                    if (stop.stop_requested()) break;
                    handler(std::move(listing));
                    continue;
                }
                if (::GetMessageW(&message, nullptr, 0, 0) <= 0) break;
                ::DispatchMessageW(&message);
                // A burst of notices is read once.
                while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                    ::DispatchMessageW(&message);
                }
            }
        }
        wakeTarget.store(nullptr);
        ::DestroyWindow(window);
    });
}

void KnownDeviceWatch::Stop() {
    if (!thread.joinable()) return;
    thread.request_stop();
    thread.join();
}

void KnownDeviceWatch::LookAgain() {
    // A window that is gone by now refuses the message; the watch has ended then anyway.
    if (void* window = wakeTarget.load(); window != nullptr) {
        ::PostMessageW(static_cast<HWND>(window), WM_LOOK_AGAIN, 0, 0);
    }
}
