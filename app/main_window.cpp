#include "main_window.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "output_log.h"
#include "virtual_buggy.h"

void RunMainWindow(NorvaneView& view, const StartupOptions& options, NorvaneDlgSettings settings) {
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

    // The window keeps its log in the user's state folder, unless told where.
    settings.logFilePath = options.logFile.empty() ? DefaultLogFilePath() : options.logFile;
    if (settings.logFilePath.empty()) {
        settings.startupNote +=
            "The log is not written to a file, as Norvane finds no folder for it (the "
            "environment names no home folder).\r\n";
    }
    settings.virtualBuggy = buggy.get();
    settings.port = options.port;
    settings.addedOrigins = options.addedOrigins;
    CNorvaneDlg dlg(view, std::move(settings));  // after the buggy: gone before it
    dlg.DoModal(connectAtStart);
}
