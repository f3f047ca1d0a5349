#include "startup.h"

#include <cstdio>

#include "command_line.h"
#include "device_discovery.h"
#include "headless_session.h"
#include "link_target.h"
#include "visible_text.h"
#ifdef NORVANE_WITH_WINDOW
#include "norvane_app.h"
#endif

namespace {

int ListDevices() {
    const DeviceListing listing = ListKnownDevices();
    if (!listing.problem.empty()) {
        std::fprintf(stderr, "Bluetooth is not available: %s\n", listing.problem.c_str());
        return 1;
    }
    // One line a device, whatever its name holds: a teacher may copy the address from it.
    for (const DeviceRecord& device : listing.devices) {
        std::printf("%s %s\n", FormatBluetoothAddress(device.address).c_str(),
                    VisibleText(device.name).c_str());
    }
    return 0;
}

}  // namespace

int RunNorvane(int argc, char** argv, const char* programName,
               [[maybe_unused]] WindowCheck windowAvailable) {
    char portText[CCustomCommandLineInfo::PORT_TEXT_CAPACITY] = "50505";
    const StartupOptions options = ParseCommandLine(argc, argv, portText);
    if (!options.problem.empty()) {
        std::fprintf(stderr, "%s\n%s", options.problem.c_str(),
                     options.problemWantsUsage ? UsageText(programName).c_str() : "");
        return 2;
    }
    if (options.showHelp) {
        std::fputs(UsageText(programName).c_str(), stdout);
#ifndef NORVANE_WITH_WINDOW
        std::puts("\nThis build of Norvane has no window: it always runs as with --headless.");
#endif
        return 0;
    }
    if (options.showVersion) {
        std::printf("norvane %s\n", NORVANE_VERSION);
        return 0;
    }
    if (options.listDevices) return ListDevices();
#ifndef NORVANE_WITH_WINDOW
    return RunHeadless(options);
#else
    if (options.headless) return RunHeadless(options);
    if (windowAvailable != nullptr && !windowAvailable()) return RunHeadless(options);
    if (options.connectTarget && options.connectTarget->kind == LinkTarget::Kind::Tcp) {
        std::fprintf(stderr,
                     "--connect tcp:HOST:PORT needs --headless: the window lists only "
                     "Bluetooth devices and the virtual buggy.\n");
        return 2;
    }
    CNorvaneApp application;
    return application.InitInstance(argc, argv, options);
#endif
}
