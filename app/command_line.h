#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link_target.h"

// Takes the listening port from the command line: a flag whose text begins with "port" arms
// the parser, and the next plain argument is copied into the port text, at most 5 characters.
// Everything else leaves it alone (and does not disarm it).
class CCustomCommandLineInfo {
  public:
    static constexpr std::size_t PORT_TEXT_CAPACITY = 10;
    static constexpr std::size_t PORT_TEXT_MAX_CHARS = 5;

    explicit CCustomCommandLineInfo(char (&portBuffer)[PORT_TEXT_CAPACITY])
        : portText(portBuffer) {}

    // `param` is the argument with a leading '-' or '/' removed, `isFlag` true when one was.
    void ParseParam(const char* param, bool isFlag);

    // The buffer the next plain argument goes to, or nullptr while disarmed.
    char* portTarget = nullptr;
    // The whole of the last argument taken for the port, before it was cut to size; none when
    // no argument was taken.
    std::optional<std::string> portArgument;

  private:
    char* portText;
};

// What the program is asked to do, from one pass over the command line.
struct StartupOptions {
    bool headless = false;
    std::optional<LinkTarget> connectTarget;  // --connect ADDRESS
    bool offerSimulator = false;              // -simulator: the virtual buggy as a device
    bool listDevices = false;
    // --allow-origin ORIGIN: pages of a Scratch 3 editor served beside TurboWarp's and
    // PenguinMod's, as the request gate compares them.
    std::vector<std::string> addedOrigins;
    // --log-file PATH: the log written there as well; empty for none (the window then keeps it
    // in the user's state folder).
    std::string logFile;
    // The port the bridge listens on: the port text as the parser left it.
    std::string port;
    bool showHelp = false;
    bool showVersion = false;
    // A line for standard error when an option of ours is misused; empty otherwise.
    std::string problem;
    // Whether the usage text helps after the problem line (not for a bad port number).
    bool problemWantsUsage = true;
};

// Reads our own options (--headless, --connect ADDRESS, --allow-origin ORIGIN, --log-file PATH,
// -simulator, --list-devices, --help, --version) and hands every other argument to
// CCustomCommandLineInfo, which may set portBuffer; the port comes back in the options too. ADDRESS
// is a Bluetooth address, "simulator" or "tcp:HOST:PORT".
[[nodiscard]] StartupOptions ParseCommandLine(
    int argc, const char* const* argv,
    char (&portBuffer)[CCustomCommandLineInfo::PORT_TEXT_CAPACITY]);

// Whether text names a port the bridge can listen on: 1 to 65535 in at most five digits, or 0
// for one the system chooses.
[[nodiscard]] bool IsUsablePortText(std::string_view text);

// The text --help prints.
[[nodiscard]] std::string UsageText(const char* programName);
