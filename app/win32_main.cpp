#include <windows.h>
//
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "device_discovery.h"
#include "headless_runner.h"
#include "http_server.h"
#include "norvane_app.h"
#include "win32_console.h"

namespace {

int ListDevices() {
    const DeviceListing listing = ListKnownDevices();
    if (!listing.problem.empty()) {
        std::fprintf(stderr, "Bluetooth is not available: %s\n", listing.problem.c_str());
        return 1;
    }
    for (const DeviceRecord& device : listing.devices) {
        std::printf("%s %s\n", FormatBluetoothAddress(device.address).c_str(), device.name.c_str());
    }
    return 0;
}

}  // namespace

// A GUI program: the window needs no console, and the console's copy of the log is asked for.
int main() {
    AttachParentConsole();
    // The wide command line, so that arguments outside the system's code page arrive intact.
    const std::vector<std::string> arguments = ArgumentsFromCommandLine(::GetCommandLineW());
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    const char* programName = "norvane.exe";

    const StartupOptions options = ParseCommandLine(argc, argv.data(), portText);
    if (!options.problem.empty()) {
        std::fprintf(stderr, "%s\n%s", options.problem.c_str(),
                     options.problemWantsUsage ? UsageText(programName).c_str() : "");
        return 2;
    }
    if (options.showHelp) {
        std::fputs(UsageText(programName).c_str(), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::printf("norvane %s\n", NORVANE_VERSION);
        return 0;
    }
    if (options.listDevices) return ListDevices();
    if (options.headless) return RunHeadless(options);
    if (options.connectTarget && options.connectTarget->kind == LinkTarget::Kind::Tcp) {
        std::fprintf(stderr,
                     "--connect tcp:HOST:PORT needs --headless: the window lists only "
                     "Bluetooth devices and the virtual buggy.\n");
        return 2;
    }
    CNorvaneApp application;
    return application.InitInstance(argc, argv.data(), options);
}
