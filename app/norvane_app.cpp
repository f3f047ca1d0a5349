#include "norvane_app.h"

#include <QApplication>
#include <QSocketNotifier>
#include <memory>
#include <optional>

#include "norvane_dlg.h"
#include "norvane_icons.h"
#include "project_template.h"
#include "qt_norvane_window.h"
#include "stop_signals.h"
#include "virtual_buggy.h"

int CNorvaneApp::InitInstance(int& argc, char** argv, const StartupOptions& options) {
    // Before QApplication starts its threads: Ctrl+C or SIGTERM then closes the window the way
    // its close box does, so the robot is disconnected and the bridge stopped cleanly.
    StopSignals stopSignals;
    const bool catchesStopSignals = stopSignals.Create();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Norvane"));
    QApplication::setDesktopFileName(QStringLiteral("norvane"));
    QApplication::setWindowIcon(ApplicationIcon());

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
    QtNorvaneWindow window;
    std::optional<QSocketNotifier> stopNotifier;
    if (catchesStopSignals) {
        stopNotifier.emplace(stopSignals.fd(), QSocketNotifier::Read);
        QObject::connect(&*stopNotifier, &QSocketNotifier::activated, &window, [&] {
            (void)stopSignals.Take();
            window.reject();
        });
    }
    {
        NorvaneDlgSettings settings;
        settings.virtualBuggy = buggy.get();
        settings.templateFallbackDirs = InstalledTemplateDirs();
        if (!catchesStopSignals) {
            settings.startupNote = "Norvane cannot catch Ctrl+C and SIGTERM (" +
                                   stopSignals.problem +
                                   "); they end it at once, without disconnecting the robot.\r\n";
        }
        CNorvaneDlg dlg(window, std::move(settings));
        dlg.DoModal(connectAtStart);
    }
    return 0;
}
