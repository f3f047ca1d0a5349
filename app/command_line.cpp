#include "command_line.h"

#include <cstring>
#include <string_view>

#include "request_gate.h"

void CCustomCommandLineInfo::ParseParam(const char* param, bool isFlag) {
    const std::string_view text(param);
    if (isFlag) {
        // Only "port" at the very start counts: -port, /port=1 and -portal arm the parser,
        // -Port, -xport and --port do not. Other flags leave it as it is.
        if (text.substr(0, 4) == "port") portTarget = portText;
        return;
    }
    if (portTarget == nullptr) return;
    portArgument = std::string(text);

    // The port text is single-byte: an argument with a character beyond ASCII has no such form,
    // and leaves the buffer empty.
    std::size_t copied = 0;
    bool convertible = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) convertible = false;
    }
    if (convertible) {
        for (; copied < text.size() && copied < PORT_TEXT_MAX_CHARS; ++copied) {
            portTarget[copied] = text[copied];
        }
    }
    portTarget[copied] = '\0';
    portTarget = nullptr;
}

StartupOptions ParseCommandLine(int argc, const char* const* argv,
                                char (&portBuffer)[CCustomCommandLineInfo::PORT_TEXT_CAPACITY]) {
    StartupOptions options;
    CCustomCommandLineInfo portParser(portBuffer);
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--headless") {
            options.headless = true;
            continue;
        }
        if (argument == "--list-devices") {
            options.listDevices = true;
            continue;
        }
        if (argument == "--help") {
            options.showHelp = true;
            continue;
        }
        if (argument == "--version") {
            options.showVersion = true;
            continue;
        }
        if (argument == "--connect") {
            if (i + 1 >= argc) {
                options.problem =
                    "--connect needs an address: 12:34:56:78:9A:BC, simulator or "
                    "tcp:HOST:PORT";
                continue;
            }
            const std::string_view value(argv[++i]);
            options.connectTarget = LinkTarget::FromText(value);
            if (!options.connectTarget) {
                options.problem = "--connect: \"" + std::string(value) +
                                  "\" is not a Bluetooth address (12:34:56:78:9A:BC), simulator "
                                  "or tcp:HOST:PORT";
            }
            continue;
        }
        if (argument == "--allow-origin") {
            const std::string value = i + 1 < argc ? argv[++i] : "";
            if (const std::optional<std::string> origin = AddedEditorOrigin(value)) {
                options.addedOrigins.push_back(*origin);
            } else {
                options.problem = "--allow-origin \"" + value +
                                  "\": give the origin of the editor's page, such as "
                                  "https://mirror.example.org (http or https, the host and perhaps "
                                  "a port, nothing after them)";
            }
            continue;
        }
        if (argument == "--log-file") {
            // An option after it is the user's next one, not the file's name.
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                const std::string value = argv[++i];
                if (!value.empty()) {
                    options.logFile = value;
                    continue;
                }
            }
            options.problem = "--log-file needs the name of a file, such as norvane.log";
            continue;
        }
        if (argument == "-simulator") options.offerSimulator = true;

        const bool isFlag = !argument.empty() && (argument[0] == '-' || argument[0] == '/');
        portParser.ParseParam(argv[i] + (isFlag ? 1 : 0), isFlag);
    }
    // A port that was cut to five characters, or that no listener could take, would otherwise
    // go unnoticed until the editor cannot connect.
    if (portParser.portArgument && !IsUsablePortText(*portParser.portArgument) &&
        options.problem.empty()) {
        options.problem = "-port " + *portParser.portArgument +
                          ": the port must be a number from 1 to 65535 (0 lets the system "
                          "choose a free one)";
        options.problemWantsUsage = false;
    }
    options.port = portBuffer;
    return options;
}

bool IsUsablePortText(std::string_view text) {
    if (text.empty() || text.size() > CCustomCommandLineInfo::PORT_TEXT_MAX_CHARS) return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

std::string UsageText(const char* programName) {
    const std::string name(programName);
    const std::string under(name.size() + 8, ' ');
    return "Usage: " + name + " [-port N] [--headless] [--connect ADDRESS] [-simulator]\n" + under +
           "[--allow-origin ORIGIN]... [--log-file PATH]\n"
           "       " +
           name +
           " --list-devices | --help | --version\n"
           "\n"
           "Lets projects in the Scratch 2 offline editor, TurboWarp and PenguinMod drive a\n"
           "Zembrolitavance robot buggy.\n"
           "\n"
           "  -port N            listen for the editor on 127.0.0.1:N (default 50505)\n"
           "  --headless         run without a window; the log goes to standard output\n"
           "  --connect ADDRESS  connect at start: a Bluetooth address (12:34:56:78:9A:BC),\n"
           "                     simulator (the built-in virtual buggy) or tcp:HOST:PORT\n"
           "  --allow-origin ORIGIN\n"
           "                     also let the Scratch 3 editor whose pages come from ORIGIN\n"
           "                     drive the robot (a copy of TurboWarp on another site, say\n"
           "                     https://mirror.example.org); may be given more than once\n"
           "  --log-file PATH    also write the log to the file PATH (the window writes it to\n"
           "                     norvane.log in the user's state folder unless given this);\n"
           "                     at 1 MiB the file becomes PATH.1, replacing an older one, and\n"
           "                     a new one starts\n"
           "  -simulator         offer the virtual buggy as a device\n"
           "  --list-devices     print the Bluetooth devices this computer knows and exit\n"
           "  --help             print this text and exit\n"
           "  --version          print the version and exit\n";
}
