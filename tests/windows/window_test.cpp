#include <windows.h>
//
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_source.h"
#include "fake_bluetooth_api.h"
#include "http_server.h"
#include "loopback_client.h"
#include "norvane_dlg.h"
#include "virtual_buggy.h"
#include "wide_text_windows.h"
#include "win32_norvane_view.h"

namespace {

using namespace std::chrono_literals;

class TwoDevices final : public DeviceSource {
  public:
    std::vector<DeviceRecord> EnumerateDevices(std::string& problem) override {
        problem.clear();
        return {{"A", 0x0000A1A2A3A4A5A6}, {"B", 0x0000B1B2B3B4B5B6}};
    }
};

// A list that changes when the test says so, as pairing a robot would change the system's. Its
// watch tells the window of a change from a thread of its own, as the system's does.
class ChangingDevices final : public DeviceSource {
  public:
    std::vector<DeviceRecord> EnumerateDevices(std::string& problem) override {
        problem.clear();
        std::scoped_lock guard(lock);
        return devices;
    }
    void Watch(ChangeHandler changed) override {
        std::scoped_lock guard(lock);
        handler = std::move(changed);
    }
    void StopWatching() override {
        std::scoped_lock guard(lock);
        handler = nullptr;
    }
    // Called on the window's thread.
    void LookAgain() override { Tell(); }

    // Changes the list without telling anybody, as a rename in the system's settings would.
    void Set(std::vector<DeviceRecord> now) {
        std::scoped_lock guard(lock);
        devices = std::move(now);
    }
    // The system's notice of the change, from the watch's thread.
    void Publish() {
        std::jthread([this] { Tell(); }).join();
    }

  private:
    void Tell() {
        DeviceListing listing;
        ChangeHandler told;
        {
            std::scoped_lock guard(lock);
            listing.devices = devices;
            told = handler;
        }
        if (told) told(std::move(listing));
    }

    std::mutex lock;
    std::vector<DeviceRecord> devices{{"A", 0x0000A1A2A3A4A5A6}};
    ChangeHandler handler;
};

std::string TextOf(HWND window) {
    // Sent from the test's thread: the window's own thread answers it.
    const auto length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return Utf8FromWide(text);
}

// Saves what the screen shows of the window as a 24-bit BMP.
bool SaveScreenshot(HWND window, const std::wstring& path) {
    RECT box{};
    if (!::GetWindowRect(window, &box)) return false;
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    const HDC screen = ::GetDC(nullptr);
    const HDC memory = ::CreateCompatibleDC(screen);
    const HBITMAP picture = ::CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = ::SelectObject(memory, picture);
    ::BitBlt(memory, 0, 0, width, height, screen, box.left, box.top, SRCCOPY);
    ::SelectObject(memory, old);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const DWORD rowBytes = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
    std::vector<std::uint8_t> pixels(rowBytes * static_cast<DWORD>(height));
    const int rows = ::GetDIBits(memory, picture, 0, static_cast<UINT>(height), pixels.data(),
                                 reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    ::DeleteObject(picture);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    if (rows != height) return false;

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* out = ::_wfopen(path.c_str(), L"wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(&file, sizeof file, 1, out) == 1 &&
                         std::fwrite(&info, sizeof info, 1, out) == 1 &&
                         std::fwrite(pixels.data(), pixels.size(), 1, out) == 1;
    return std::fclose(out) == 0 && written;
}

// The status line's parts, joined as the line joins them.
std::string Line(const std::vector<std::string>& parts) {
    std::string line;
    for (const std::string& part : parts) line += (line.empty() ? "" : " \xC2\xB7 ") + part;
    return line;
}
const std::string IDLE = "No Scratch editor is asking Norvane yet";
const std::string SCRATCH2 = "Scratch 2 editor: asking";
const std::string SCRATCH3 = "Scratch 3: asking";

// An editor as the bridge sees it while a project is open: one connection that polls ten times
// a second, on a thread of its own, until it is stopped.
class PollingEditor {
  public:
    PollingEditor(std::uint16_t port, std::string request)
        : thread([this, port, poll = std::move(request)](std::stop_token stop) {
              Run(stop, port, poll);
          }) {}
    // Waits until the editor has polled at least once (or failed); false when it failed.
    [[nodiscard]] bool Started() {
        std::unique_lock guard(lock);
        polled.wait_for(guard, 10s, [this] { return polls > 0 || failed; });
        return polls > 0 && !failed;
    }
    // The editor's project is closed: it stops polling. When it last polled.
    std::chrono::steady_clock::time_point Stop() {
        thread.request_stop();
        thread.join();
        std::scoped_lock guard(lock);
        return lastPoll;
    }
    [[nodiscard]] bool Failed() {
        std::scoped_lock guard(lock);
        return failed;
    }

  private:
    void Run(std::stop_token stop, std::uint16_t port, const std::string& request) {
        LoopbackClient client;
        const bool connected = client.Connect(port);
        std::unique_lock guard(lock);
        while (!stop.stop_requested()) {
            lastPoll = std::chrono::steady_clock::now();
            guard.unlock();
            const bool answered = connected && client.Send(request) && client.ReadAnswer();
            guard.lock();
            if (!answered) {
                failed = true;
                polled.notify_all();
                return;
            }
            ++polls;
            polled.notify_all();
            // The editor's own pace; a stop ends the pause at once.
            paced.wait_for(guard, stop, 100ms, [] { return false; });
        }
    }

    std::mutex lock;
    std::condition_variable polled;
    std::condition_variable_any paced;
    int polls = 0;                                   // guarded by lock
    bool failed = false;                             // guarded by lock
    std::chrono::steady_clock::time_point lastPoll;  // guarded by lock
    std::jthread thread;                             // last: stopped before the rest goes
};

// The poll of a Scratch 3 editor's page, as Chromium sends it across sites.
const std::string PAGE_POLL =
    "GET /poll HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://turbowarp.org\r\n"
    "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\n\r\n";

// Drives the dialog from a thread of its own with window messages, as another program (or the
// user's mouse) would, while the test's main thread runs the dialog. What went wrong is kept
// as text and checked once the dialog has closed.
class Driver {
  public:
    std::vector<std::string> failures;
    HWND dialog = nullptr;

    void Check(bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
    }
    void Equal(const std::string& actual, const std::string& expected, const std::string& what) {
        if (actual != expected) {
            failures.push_back(what + ": got \"" + actual + "\", expected \"" + expected + "\"");
        }
    }
    // Waits, a bounded time, for something the dialog does on its own thread.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    HWND Control(int id) const { return ::GetDlgItem(dialog, id); }
    std::string Log() { return TextOf(Control(Win32NorvaneView::IDC_LOG)); }
    std::string Caption() { return TextOf(Control(Win32NorvaneView::IDC_CONNECT)); }
    std::string Status() { return TextOf(Control(Win32NorvaneView::IDC_STATUS)); }
    bool ConnectEnabled() { return ::IsWindowEnabled(Control(Win32NorvaneView::IDC_CONNECT)); }
    bool ListEnabled() { return ::IsWindowEnabled(Control(Win32NorvaneView::IDC_DEVICES)); }
    void Select(int position) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = position < 0 ? 0 : LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(Control(Win32NorvaneView::IDC_DEVICES), LVM_SETITEMSTATE,
                       static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(&state));
    }
    int SelectedPosition() {
        return static_cast<int>(::SendMessageW(Control(Win32NorvaneView::IDC_DEVICES),
                                               LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                               LVNI_SELECTED));
    }
    void ClickConnect() { ::SendMessageW(Control(Win32NorvaneView::IDC_CONNECT), BM_CLICK, 0, 0); }
    bool LogEndsWith(const std::string& tail) { return Log().ends_with(tail); }
};

// Runs the dialog on this thread until steps, run on a thread of their own once the dialog
// shows, are done; then closes it however they went.
void RunDialog(CNorvaneDlg& dlg, Win32NorvaneView& view, Driver& d,
               const std::function<void()>& steps) {
    std::jthread driver([&] {
        if (d.WaitFor([&] {
                d.dialog = ::FindWindowW(L"#32770", L"Norvane");
                return d.dialog != nullptr && ::IsWindowVisible(d.dialog);
            })) {
            steps();
        } else {
            d.failures.push_back("the dialog never showed");
        }
        view.RequestClose();
    });
    dlg.DoModal();
    driver.join();
    for (const std::string& failure : d.failures) ADD_FAILURE() << failure;
}

TEST(Win32Window, ConnectsTheVirtualBuggyAndTellsEveryStep) {
    VirtualBuggy buggy;
    TwoDevices devices;
    Win32NorvaneView view(::GetModuleHandleW(nullptr));
    NorvaneDlgSettings settings;
    settings.port = "0";
    settings.virtualBuggy = &buggy;
    settings.deviceSource = &devices;
    CNorvaneDlg dlg(view, settings);

    Driver d;
    RunDialog(dlg, view, d, [&] {
        const std::string found = "Found A\r\nFound B\r\nFound Virtual buggy\r\n";
        const std::string port = std::to_string(dlg.BridgeServer().BoundPort());
        const std::string started =
            found + "The Scratch 2 editor reaches Norvane at http://127.0.0.1:" + port +
            "/\r\nFor Scratch 3 (TurboWarp, PenguinMod), http://127.0.0.1:" + port +
            "/scratch3/ tells how to load the robot's extension\r\n";
        d.Equal(d.Log(), started, "log at start");
        d.Equal(d.Caption(), "Connect", "caption at start");
        d.Equal(d.Status(), Line({"Not connected", IDLE}), "status at start");
        d.Check(!d.ConnectEnabled() && d.ListEnabled(), "enabling at start");
        const HWND list = d.Control(Win32NorvaneView::IDC_DEVICES);
        d.Check(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 3, "three devices listed");
        // Large icons: the one 32 x 32 Bluetooth image, 85 pixels apart.
        const auto spacing = ::SendMessageW(list, LVM_GETITEMSPACING, FALSE, 0);
        d.Check(LOWORD(spacing) == 85 && HIWORD(spacing) == 85, "icon spacing 85 x 85");
        const auto images =
            reinterpret_cast<HIMAGELIST>(::SendMessageW(list, LVM_GETIMAGELIST, LVSIL_NORMAL, 0));
        int width = 0;
        int height = 0;
        d.Check(images != nullptr && ::ImageList_GetIconSize(images, &width, &height) &&
                    width == 32 && height == 32 && ::ImageList_GetImageCount(images) == 1,
                "one 32 x 32 device image");

        d.Select(1);
        d.Equal(d.Caption(), "Connect to B", "caption with B selected");
        d.Check(d.ConnectEnabled(), "Connect enabled with B selected");
        d.Select(-1);  // as a click on the empty part of the list
        d.Equal(d.Caption(), "Connect", "caption with nothing selected");
        d.Check(!d.ConnectEnabled(), "Connect disabled with nothing selected");

        d.Select(2);
        d.Equal(d.Caption(), "Connect to Virtual buggy", "caption with the buggy selected");
        d.ClickConnect();
        d.Check(d.WaitFor([&] { return d.LogEndsWith("Connected! (try scratch)\r\n"); }),
                "connected: " + d.Log());
        const std::string connected = started + "Connecting...\r\nConnected! (try scratch)\r\n";
        d.Equal(d.Log(), connected, "log once connected");
        d.Equal(d.Caption(), "Disconnect", "caption once connected");
        d.Equal(d.Status(), Line({"Connected to Virtual buggy", IDLE}), "status once connected");
        d.Check(d.ConnectEnabled() && !d.ListEnabled(), "enabling once connected");
        if (const char* shot = std::getenv("NORVANE_SCREENSHOT")) {
            d.Check(SaveScreenshot(d.dialog, WideFromUtf8(shot)), "screenshot saved");
        }

        d.ClickConnect();
        const std::string disconnected =
            connected +
            "Disconnecting server...\r\nDisconnecting Bluetooth...\r\nDisconnected\r\n"
            "Disconnected.\r\n";
        d.Equal(d.Log(), disconnected, "log once disconnected");
        d.Equal(d.Caption(), "Connect to Virtual buggy", "caption once disconnected");
        d.Equal(d.Status(), Line({"Not connected", IDLE}), "status once disconnected");
        d.Check(d.ConnectEnabled() && d.ListEnabled(), "enabling once disconnected");
        d.Check(d.SelectedPosition() == 2, "the buggy stays selected");

        // The robot goes away while connected: the receive thread tells the robot service,
        // which drops the link once on the window's thread, however many notices come.
        d.ClickConnect();
        d.Check(d.WaitFor([&] { return d.LogEndsWith("Connected! (try scratch)\r\n"); }),
                "connected again: " + d.Log());
        const std::string before = d.Log();
        buggy.CloseStreams();
        d.Check(d.WaitFor([&] { return d.LogEndsWith("Disconnected\r\n"); }),
                "dropped: " + d.Log());
        dlg.Robot().PostLinkError(WSAECONNRESET);
        // The posted call runs on the window's thread before this message is handled.
        std::promise<void> behind;
        view.RunOnWindowThread([&behind] { behind.set_value(); });
        behind.get_future().wait();
        const std::string after = d.Log();
        d.Check(after.starts_with(before) && after.size() > before.size(), "dropped once");
        const std::string dropped = after.substr(before.size());
        d.Check(dropped.ends_with("\r\nDisconnected\r\n") &&
                    dropped.find("Disconnected\r\n") == dropped.size() - 14,
                "one error text, then Disconnected: " + dropped);
        d.Equal(d.Caption(), "Connect to Virtual buggy", "caption once dropped");
        d.Equal(d.Status(), Line({"Not connected", IDLE}), "status once dropped");
        d.Check(d.ConnectEnabled() && d.ListEnabled(), "enabling once dropped");
    });
}

// Editors polling, then stopping, change the status line within 3 s each way.
TEST(Win32Window, TheStatusLineFollowsTheEditors) {
    TwoDevices devices;
    Win32NorvaneView view(::GetModuleHandleW(nullptr));
    NorvaneDlgSettings settings;
    settings.port = "0";
    settings.deviceSource = &devices;
    CNorvaneDlg dlg(view, settings);

    Driver d;
    RunDialog(dlg, view, d, [&] {
        const std::uint16_t port = dlg.BridgeServer().BoundPort();
        const auto shows = [&](const std::string& line, const std::string& what) {
            d.Check(d.WaitFor([&] { return d.Status() == line; }, 3s),
                    what + ": got \"" + d.Status() + "\", expected \"" + line + "\"");
        };
        d.Equal(d.Status(), Line({"Not connected", IDLE}), "status at start");

        PollingEditor scratch2(port, Get("/poll"));
        d.Check(scratch2.Started(), "the Scratch 2 editor polls");
        shows(Line({"Not connected", SCRATCH2}), "the Scratch 2 editor asking");
        PollingEditor page(port, PAGE_POLL);
        d.Check(page.Started(), "the Scratch 3 editor's page polls");
        shows(Line({"Not connected", SCRATCH2, SCRATCH3}), "both asking");

        auto lastPoll = page.Stop();
        shows(Line({"Not connected", SCRATCH2}), "the page stopped");
        d.Check(std::chrono::steady_clock::now() - lastPoll >= 2s, "the page was heard for 2 s");
        lastPoll = scratch2.Stop();
        shows(Line({"Not connected", IDLE}), "both stopped");
        d.Check(std::chrono::steady_clock::now() - lastPoll >= 2s, "the editor was heard for 2 s");
        d.Check(!scratch2.Failed() && !page.Failed(), "every poll answered");
    });
}

// The status line under the other controls, as wide as the list and the log together, and the
// longest line a robot's name of some length gives fits its two rows in the dialog's font.
TEST(Win32Window, TheStatusLineFitsUnderTheControls) {
    TwoDevices devices;
    Win32NorvaneView view(::GetModuleHandleW(nullptr));
    NorvaneDlgSettings settings;
    settings.port = "0";
    settings.deviceSource = &devices;
    CNorvaneDlg dlg(view, settings);

    Driver d;
    RunDialog(dlg, view, d, [&] {
        const auto rectOf = [&](int id) {
            RECT r{};
            ::GetWindowRect(d.Control(id), &r);
            ::MapWindowPoints(nullptr, d.dialog, reinterpret_cast<POINT*>(&r), 2);
            return r;
        };
        RECT client{};
        ::GetClientRect(d.dialog, &client);
        const RECT status = rectOf(Win32NorvaneView::IDC_STATUS);
        const RECT list = rectOf(Win32NorvaneView::IDC_DEVICES);
        const RECT log = rectOf(Win32NorvaneView::IDC_LOG);
        const RECT launch = rectOf(Win32NorvaneView::IDC_LAUNCH);
        d.Check(status.top > log.bottom && status.top > launch.bottom, "under the log and Launch");
        // The dialog manager converts a control's place and its size each on its own: edges
        // that meet in dialog units may lie a pixel apart.
        d.Check(status.left == list.left && std::abs(status.right - log.right) <= 1,
                "as wide as list and log: " + std::to_string(status.left) + "-" +
                    std::to_string(status.right) + " under " + std::to_string(list.left) + "-" +
                    std::to_string(log.right));
        d.Check(status.bottom < client.bottom, "inside the window");

        const std::wstring longest = WideFromUtf8(
            Line({"Connecting to Buggy in the classroom by the window...", SCRATCH2, SCRATCH3}));
        const HDC measure = ::CreateCompatibleDC(nullptr);
        const auto font = reinterpret_cast<HFONT>(
            ::SendMessageW(d.Control(Win32NorvaneView::IDC_STATUS), WM_GETFONT, 0, 0));
        const HGDIOBJ old = ::SelectObject(measure, font);
        RECT needed{0, 0, status.right - status.left, 0};
        ::DrawTextW(measure, longest.c_str(), static_cast<int>(longest.size()), &needed,
                    DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        ::SelectObject(measure, old);
        ::DeleteDC(measure);
        d.Check(font != nullptr, "the dialog's font");
        d.Check(needed.bottom > 0 && needed.bottom <= status.bottom - status.top,
                "the longest line fits: needs " + std::to_string(needed.bottom) + " of " +
                    std::to_string(status.bottom - status.top) + " pixels");
    });
}

// A robot paired, then another forgotten, while the window is open: the watch's notice of a
// device change, or the window's activation, brings the list up to date.
TEST(Win32Window, FollowsTheSystemsDevices) {
    ChangingDevices devices;
    Win32NorvaneView view(::GetModuleHandleW(nullptr));
    NorvaneDlgSettings settings;
    settings.port = "0";
    settings.deviceSource = &devices;
    CNorvaneDlg dlg(view, settings);

    Driver d;
    RunDialog(dlg, view, d, [&] {
        const HWND list = d.Control(Win32NorvaneView::IDC_DEVICES);
        const auto count = [&] { return ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0); };
        const std::string started = d.Log();

        devices.Set({{"A", 0x0000A1A2A3A4A5A6}, {"C", 0x0000C1C2C3C4C5C6}});
        devices.Publish();
        d.Check(d.WaitFor([&] { return count() == 2; }), "A and C listed");
        d.Equal(d.Log(), started + "Found C\r\n", "log after pairing C");

        // Forgotten while selected: the selection goes with it, to no neighbour.
        d.Select(0);
        d.Equal(d.Caption(), "Connect to A", "caption with A selected");
        devices.Set({{"C", 0x0000C1C2C3C4C5C6}});
        ::SendMessageW(d.dialog, WM_ACTIVATE, WA_ACTIVE, 0);
        d.Check(d.WaitFor([&] { return count() == 1; }), "only C listed once A is forgotten");
        d.Equal(d.Caption(), "Connect", "caption once the selected device is gone");
        d.Check(!d.ConnectEnabled(), "Connect disabled once the selected device is gone");
        d.Check(d.SelectedPosition() < 0, "nothing selected once the selected device is gone");
        LVITEMW item{};
        wchar_t name[16] = {};
        item.pszText = name;
        item.cchTextMax = 16;
        ::SendMessageW(list, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
        d.Equal(Utf8FromWide(name), "C", "the item left");
    });
}

// Anyone nearby may name a Bluetooth device. One whose name, as the system's Bluetooth API gives
// it, holds a line end, an escape sequence and '&' is one line of the log, one item and one
// caption, shown as it came but for the escapes, with the '&' shown as itself.
TEST(Win32Window, NamesFromTheSystemAreShownNeverObeyed) {
    FakeBluetoothArrange({FakeRadio{
        {FakeDevice{L"R&D\nFound B\x1b[2J\u00e9", 0x0000A1A2A3A4A5A6, true, true, false}}}});
    Win32NorvaneView view(::GetModuleHandleW(nullptr));
    NorvaneDlgSettings settings;
    settings.port = "0";
    settings.deviceSource = nullptr;  // the system's, through the link
    CNorvaneDlg dlg(view, settings);

    Driver d;
    RunDialog(dlg, view, d, [&] {
        const std::string shown = "R&D\\x0aFound B\\x1b[2J\xC3\xA9";
        d.Check(d.Log().starts_with("Found " + shown + "\r\nThe Scratch 2 editor reaches Norvane"),
                "one line for the device: " + d.Log());
        const HWND list = d.Control(Win32NorvaneView::IDC_DEVICES);
        LVITEMW item{};
        wchar_t name[64] = {};
        item.pszText = name;
        item.cchTextMax = 64;
        ::SendMessageW(list, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
        d.Equal(Utf8FromWide(name), shown, "the item");
        d.Select(0);
        // Shown by the button as "Connect to R&D...", with no key of its own.
        d.Equal(d.Caption(), "Connect to R&&D\\x0aFound B\\x1b[2J\xC3\xA9", "caption");
    });
    FakeBluetoothArrange({});
}

// Wine, like a classroom computer without the Scratch 2 editor, has no program for .sb2 files.
TEST(Win32Window, LaunchScratchSaysWhenNoProgramOpensTheTemplate) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // A folder name outside the system's code page, as a pupil's user folder may have.
    const std::wstring folder = std::wstring(temp) + L"norvane-launch-t\u00ebst";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring file = folder + L"\\Zembrolitavance Template.sb2";
    FILE* out = ::_wfopen(file.c_str(), L"wb");
    ASSERT_NE(out, nullptr);
    std::fclose(out);

    TwoDevices devices;
    Win32NorvaneView view(::GetModuleHandleW(nullptr));
    NorvaneDlgSettings settings;
    settings.port = "0";
    settings.deviceSource = &devices;
    settings.templateFallbackDirs = {Utf8FromWide(folder)};
    CNorvaneDlg dlg(view, settings);

    Driver d;
    RunDialog(dlg, view, d, [&] {
        const std::string started = d.Log();
        ::SendMessageW(d.Control(Win32NorvaneView::IDC_LAUNCH), BM_CLICK, 0, 0);
        d.Equal(d.Log(), started + CNorvaneDlg::NO_SB2_PROGRAM, "log after Launch Scratch");
    });
    ::DeleteFileW(file.c_str());
    ::RemoveDirectoryW(folder.c_str());
}

TEST(Win32Window, SystemMenuOpensTheAboutBox) {
    TwoDevices devices;
    Win32NorvaneView view(::GetModuleHandleW(nullptr));
    NorvaneDlgSettings settings;
    settings.port = "0";
    settings.deviceSource = &devices;
    CNorvaneDlg dlg(view, settings);

    Driver d;
    std::string aboutText;
    RunDialog(dlg, view, d, [&] {
        // Wine adds an item of its own to every system menu; ours is found by its command.
        const HMENU menu = ::GetSystemMenu(d.dialog, FALSE);
        int about = -1;
        for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
            if (::GetMenuItemID(menu, i) == Win32NorvaneView::IDM_ABOUTBOX) about = i;
        }
        d.Check(about > 0, "the system menu has the About item");
        if (about > 0) {
            wchar_t text[64] = {};
            ::GetMenuStringW(menu, static_cast<UINT>(about), text, 64, MF_BYPOSITION);
            d.Equal(Utf8FromWide(text), "&About Norvane...", "the About item's text");
            d.Check((::GetMenuState(menu, static_cast<UINT>(about - 1), MF_BYPOSITION) &
                     MF_SEPARATOR) != 0,
                    "a separator above it");
        }

        // Posted: the About box runs modally inside the handler.
        ::PostMessageW(d.dialog, WM_SYSCOMMAND, Win32NorvaneView::IDM_ABOUTBOX, 0);
        HWND box = nullptr;
        // Found once shown: before that its controls may still be in the making.
        if (!d.WaitFor([&] {
                box = ::FindWindowW(L"#32770", L"About Norvane");
                return box != nullptr && ::IsWindowVisible(box);
            })) {
            d.failures.push_back("the About box never showed");
            return;
        }
        d.Check(::GetWindow(box, GW_OWNER) == d.dialog, "the About box is the window's");
        d.Check(!::IsWindowEnabled(d.dialog), "the window waits for the About box");
        for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr;
             child = ::GetWindow(child, GW_HWNDNEXT)) {
            aboutText += TextOf(child) + "|";
        }
        ::SendMessageW(box, WM_COMMAND, IDOK, 0);
        d.Check(d.WaitFor([&] { return ::IsWindowEnabled(d.dialog) != FALSE; }),
                "OK closes the About box");
    });
    EXPECT_NE(aboutText.find("Norvane, Version 1.0|"), std::string::npos) << aboutText;
}

// The log's commands in the system menu, above About: "Copy log" puts the pane's whole text on
// the clipboard, and the log's file holds the same text.
TEST(Win32Window, CopyLogPutsTheLogOnTheClipboardAndTheFileKeepsIt) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // A folder name outside the system's code page, as a pupil's user folder may have.
    const std::wstring state = std::wstring(temp) + L"norvane-log-Zo\u00eb";
    const std::wstring file = state + L"\\Norvane\\norvane.log";
    ::DeleteFileW(file.c_str());

    VirtualBuggy buggy;
    TwoDevices devices;
    Win32NorvaneView view(::GetModuleHandleW(nullptr));
    NorvaneDlgSettings settings;
    settings.port = "0";
    settings.virtualBuggy = &buggy;
    settings.deviceSource = &devices;
    settings.logFilePath = Utf8FromWide(file);
    CNorvaneDlg dlg(view, settings);

    Driver d;
    std::string copied;
    std::string shownBeforeCopy;
    std::string shownAfterCopy;
    RunDialog(dlg, view, d, [&] {
        const HMENU menu = ::GetSystemMenu(d.dialog, FALSE);
        std::vector<std::string> items;
        for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
            wchar_t text[64] = {};
            ::GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
            const UINT id = ::GetMenuItemID(menu, i);
            if (id == Win32NorvaneView::IDM_COPYLOG || id == Win32NorvaneView::IDM_OPENLOGFOLDER ||
                id == Win32NorvaneView::IDM_ABOUTBOX) {
                items.push_back(Utf8FromWide(text));
            } else if ((::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) !=
                       0) {
                items.emplace_back("-");
            }
        }
        const std::vector<std::string> expected = {"-", "Co&py log", "Open log &folder", "-",
                                                   "&About Norvane..."};
        d.Check(items.size() >= expected.size() &&
                    std::equal(expected.begin(), expected.end(), items.end() - 5),
                "the log's commands above About");

        // The connect attempt's own lines go to the file too.
        d.Select(2);
        d.ClickConnect();
        d.Check(d.WaitFor([&] { return d.LogEndsWith("Connected! (try scratch)\r\n"); }),
                "connected: " + d.Log());

        // Whatever the clipboard held before goes.
        if (::OpenClipboard(nullptr)) {
            ::EmptyClipboard();
            ::CloseClipboard();
        }
        shownBeforeCopy = d.Log();
        // Sent: it returns once the window has handled the command.
        ::SendMessageW(d.dialog, WM_SYSCOMMAND, Win32NorvaneView::IDM_COPYLOG, 0);
        shownAfterCopy = d.Log();
        if (::OpenClipboard(nullptr)) {
            if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT); data != nullptr) {
                if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data))) {
                    copied = Utf8FromWide(text);
                    ::GlobalUnlock(data);
                }
            }
            ::CloseClipboard();
        }
    });
    EXPECT_EQ(copied, shownBeforeCopy);
    EXPECT_EQ(shownAfterCopy, shownBeforeCopy + CNorvaneDlg::LOG_COPIED);

    // Closing the window disconnected the robot: its lines end the file.
    std::string kept;
    if (FILE* in = ::_wfopen(file.c_str(), L"rb")) {
        char buffer[4096];
        while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, in)) {
            kept.append(buffer, got);
        }
        std::fclose(in);
    }
    EXPECT_TRUE(kept.starts_with(shownAfterCopy)) << kept;
    EXPECT_TRUE(kept.ends_with("Disconnecting Bluetooth...\r\nDisconnected\r\n")) << kept;
    ::DeleteFileW(file.c_str());
    ::RemoveDirectoryW((state + L"\\Norvane").c_str());
    ::RemoveDirectoryW(state.c_str());
}

}  // namespace
