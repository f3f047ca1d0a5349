#include <windows.h>
//
#include <commctrl.h>

#include <string>
#include <utility>

#include "main_window.h"
#include "norvane_app.h"
#include "socket_handle.h"
#include "stop_signals.h"
#include "system_error_text.h"
#include "wide_text_windows.h"
#include "win32_norvane_view.h"

namespace {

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

    // The view outlives the logic, which stops the bridge server and releases the link first.
    Win32NorvaneView window(::GetModuleHandleW(nullptr));
    // Ctrl+C or the console closing closes the window the way its close box does, so that the
    // robot is disconnected and the bridge stopped cleanly; a closing console waits for that.
    // Declared after the view, so that it stops calling it before the view goes.
    StopSignals stopSignals;
    const bool catchesStopSignals = stopSignals.Create([&window] { window.RequestClose(); });
    NorvaneDlgSettings settings;
    if (std::string folder = ProgramFolder(); !folder.empty()) {
        settings.templateFallbackDirs.push_back(std::move(folder));
    }
    if (!catchesStopSignals) {
        settings.startupNote = "Norvane cannot catch Ctrl+C and the console closing (" +
                               stopSignals.problem +
                               "); they end it at once, without disconnecting the robot.\r\n";
    }
    RunMainWindow(window, options, std::move(settings));
    return 0;
}
