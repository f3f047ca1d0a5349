#include "norvane_app.h"

#include <QApplication>
#include <QSocketNotifier>
#include <optional>
#include <utility>

#include "main_window.h"
#include "norvane_icons.h"
#include "project_template.h"
#include "qt_norvane_window.h"
#include "stop_signals.h"

int CNorvaneApp::InitInstance(int& argc, char** argv, const StartupOptions& options) {
    // Before QApplication starts its threads: Ctrl+C, SIGTERM or SIGHUP then closes the window
    // the way its close box does, so the robot is disconnected and the bridge stopped cleanly.
    StopSignals stopSignals;
    const bool catchesStopSignals = stopSignals.Create();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Norvane"));
    QApplication::setDesktopFileName(QStringLiteral("norvane"));
    QApplication::setWindowIcon(ApplicationIcon());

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
    NorvaneDlgSettings settings;
    settings.templateFallbackDirs = InstalledTemplateDirs();
    if (!catchesStopSignals) {
        settings.startupNote = "Norvane cannot catch Ctrl+C, SIGTERM and SIGHUP (" +
                               stopSignals.problem +
                               "); they end it at once, without disconnecting the robot.\r\n";
    }
    RunMainWindow(window, options, std::move(settings));
    return 0;
}
