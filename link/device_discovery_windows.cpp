// The devices Windows knows, and the watch that follows them. windows.h before the Bluetooth
// API and the device notices, which rely on its types.
#include <windows.h>
//
#include <bluetoothapis.h>
#include <dbt.h>

#include <cwchar>
#include <stop_token>
#include <utility>

#include "device_discovery.h"
#include "system_error_text.h"
#include "wide_text_windows.h"

namespace {

// The system checks each record's size against its own and refuses a search that differs.
static_assert(sizeof(BLUETOOTH_DEVICE_INFO) == 560);
static_assert(sizeof(BLUETOOTH_FIND_RADIO_PARAMS) == 4);

// Only the devices the system already knows: no inquiry, which would take seconds and list
// every phone in the classroom.
BLUETOOTH_DEVICE_SEARCH_PARAMS KnownDevicesOf(HANDLE radio) {
    BLUETOOTH_DEVICE_SEARCH_PARAMS search{};
    // 40 in a 64-bit program (32 in a 32-bit one): the radio handle at the end is pointer-sized.
    search.dwSize = sizeof search;
    search.fReturnAuthenticated = TRUE;
    search.fReturnRemembered = TRUE;
    search.fReturnUnknown = FALSE;
    search.fReturnConnected = FALSE;
    search.fIssueInquiry = FALSE;
    search.cTimeoutMultiplier = 0;
    search.hRadio = radio;  // none: every radio
    return search;
}

BLUETOOTH_DEVICE_INFO EmptyDeviceInfo() {
    BLUETOOTH_DEVICE_INFO info{};
    info.dwSize = sizeof info;
    return info;
}

DeviceRecord RecordOf(const BLUETOOTH_DEVICE_INFO& info) {
    const std::size_t length = ::wcsnlen(info.szName, BLUETOOTH_MAX_NAME_SIZE);
    return DeviceRecord{Utf8FromWide({info.szName, length}), info.Address.ullLong & 0xFFFFFFFFFFFF};
}

// Calls found with each device the search finds, in the order the system gives them, until
// found returns false. A search that finds nothing or fails adds nothing.
template <typename Found>
void ForEachKnownDevice(HANDLE radio, Found found) {
    BLUETOOTH_DEVICE_SEARCH_PARAMS search = KnownDevicesOf(radio);
    BLUETOOTH_DEVICE_INFO info = EmptyDeviceInfo();
    const HBLUETOOTH_DEVICE_FIND devices = ::BluetoothFindFirstDevice(&search, &info);
    if (devices == nullptr) return;
    bool more = true;
    while (more && found(info)) {
        info = EmptyDeviceInfo();
        more = ::BluetoothFindNextDevice(devices, &info) != FALSE;
    }
    ::BluetoothFindDeviceClose(devices);
}

}  // namespace

DeviceListing ListKnownDevices() {
    DeviceListing listing;
    BLUETOOTH_FIND_RADIO_PARAMS radioSearch{};
    radioSearch.dwSize = sizeof radioSearch;
    HANDLE radio = nullptr;
    const HBLUETOOTH_RADIO_FIND radios = ::BluetoothFindFirstRadio(&radioSearch, &radio);
    if (radios == nullptr) {
        const DWORD code = ::GetLastError();
        listing.problem = code == ERROR_NO_MORE_ITEMS || code == ERROR_SUCCESS
                              ? "this computer has no Bluetooth adapter"
                              : SystemErrorText(static_cast<int>(code));
        return listing;
    }
    // Radio by radio, in the system's order: a device that two radios know appears once for
    // each, nothing merged or sorted.
    do {
        ForEachKnownDevice(radio, [&](const BLUETOOTH_DEVICE_INFO& info) {
            listing.devices.push_back(RecordOf(info));
            return true;
        });
        ::CloseHandle(radio);
        radio = nullptr;
    } while (::BluetoothFindNextRadio(radios, &radio) != FALSE);
    ::BluetoothFindRadioClose(radios);
    return listing;
}

std::string DeviceNameByAddress(std::uint64_t address) {
    // One search over every radio, not one per radio as the listing makes.
    std::string name;
    ForEachKnownDevice(nullptr, [&](const BLUETOOTH_DEVICE_INFO& info) {
        DeviceRecord record = RecordOf(info);
        if (record.address != address) return true;
        name = std::move(record.name);
        return false;
    });
    return name;
}

namespace {

// Windows tells every top-level window when devices come and go (WM_DEVICECHANGE), so the watch
// keeps a hidden one on its thread.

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
