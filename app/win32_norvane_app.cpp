#include <windows.h>
//
#include <commctrl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "norvane_app.h"
#include "norvane_dlg.h"
#include "socket_handle.h"
#include "system_error_text.h"
#include "virtual_buggy.h"
#include "wide_text_windows.h"
#include "win32_norvane_view.h"

namespace {

// Ctrl+C in the console the program was started from closes the window the way its close box
// does, so that the robot is disconnected and the bridge stopped cleanly. The handler runs on
// a thread of the system's.
std::mutex closeTargetLock;
Win32NorvaneView* closeTarget = nullptr;  // guarded by closeTargetLock

BOOL WINAPI OnConsoleControl(DWORD /*event*/) {
    std::scoped_lock guard(closeTargetLock);
    if (closeTarget == nullptr) return FALSE;
    closeTarget->RequestClose();
    return TRUE;
}

// The installer puts the template beside the program; the working folder is tried first.
std::string ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : Utf8FromWide(path.substr(0, slash));
}

}  // namespace

int CNorvaneApp::InitInstance(int& /*argc*/, char** /*argv*/, const StartupOptions& options) {
    // Without the socket layer the editor could never reach us, so a window would only mislead:
    // say why and end, as a failed start does in headless mode.
    const SocketLayer socketLayer;
    if (socketLayer.error() != 0) {
        const std::string reason = "Norvane cannot start the system's network layer: " +
                                   SystemErrorText(socketLayer.error());
        ::MessageBoxW(nullptr, WideFromUtf8(reason).c_str(), L"Norvane", MB_OK | MB_ICONERROR);
        return 1;
    }

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);

    const bool wantsSimulator =
        options.offerSimulator ||
        (options.connectTarget && options.connectTarget->kind == LinkTarget::Kind::Simulator);
    std::unique_ptr<VirtualBuggy> buggy;
    if (wantsSimulator) buggy = std::make_unique<VirtualBuggy>();

    std::optional<std::uint64_t> connectAtStart;
    if (options.connectTarget) {
        connectAtStart = options.connectTarget->kind == LinkTarget::Kind::Simulator
                             ? CNorvaneDlg::VIRTUAL_BUGGY_ADDRESS
                             : options.connectTarget->bluetoothAddress;
    }

    // The view outlives the logic, which stops the bridge server and releases the link first.
    Win32NorvaneView window(::GetModuleHandleW(nullptr));
    {
        std::scoped_lock guard(closeTargetLock);
        closeTarget = &window;
    }
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    {
        NorvaneDlgSettings settings;
        settings.virtualBuggy = buggy.get();
        if (std::string folder = ProgramFolder(); !folder.empty()) {
            settings.templateFallbackDirs.push_back(std::move(folder));
        }
        CNorvaneDlg dlg(window, std::move(settings));
        dlg.DoModal(connectAtStart);
    }
    {
        std::scoped_lock guard(closeTargetLock);
        closeTarget = nullptr;
    }
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    return 0;
}
