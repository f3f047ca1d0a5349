#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

struct Parsed {
    std::string port;
    StartupOptions options;
};

Parsed Parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "norvane");
    char port[CCustomCommandLineInfo::PORT_TEXT_CAPACITY] = "50505";
    Parsed parsed;
    parsed.options = ParseCommandLine(static_cast<int>(arguments.size()), arguments.data(), port);
    parsed.port = port;
    return parsed;
}

TEST(CommandLine, PortRules) {
    // refused: the text taken names no port the bridge can listen on, which start-up refuses
    // with one line (the text itself is still taken as the parser's rules say).
    struct Case {
        std::vector<const char*> arguments;
        const char* port;
        bool refused;
    };
    const Case cases[] = {
        {{}, "50505", false},
        {{"-port", "8080"}, "8080", false},
        {{"/port", "8080"}, "8080", false},
        {{"-port", "123456"}, "12345", true},
        {{"-port", "-x", "8080"}, "8080", false},
        {{"-port", "8080", "9090"}, "8080", false},
        {{"8080", "-port"}, "50505", false},
        {{"-PORT", "8080"}, "50505", false},
        {{"--port", "8080"}, "50505", false},
        {{"-xport", "8080"}, "50505", false},
        {{"-portal", "8080"}, "8080", false},
        {{"-port:1", "8080"}, "8080", false},
        {{"/port=1", "8080"}, "8080", false},
        {{"-port", ""}, "", true},
        {{"-port", "abc"}, "abc", true},
        {{"-port", "80\xc3\xa9"}, "", true},  // no single-byte form
        {{"-port", "1", "-port", "2"}, "2", false},
        {{"/restart:7", "8080"}, "50505", false},
        // 0 lets the system choose; the largest port; one beyond it.
        {{"-port", "0"}, "0", false},
        {{"-port", "65535"}, "65535", false},
        {{"-port", "65536"}, "65536", true},
        {{"-port", "-1"}, "50505", false},  // a flag, not a port
        {{"-port", "+80"}, "+80", true},
        // Our own flags are flags like any other: they neither arm nor disarm.
        {{"-port", "--headless", "8080"}, "8080", false},
        {{"-simulator", "-port", "8080"}, "8080", false},
        // The address belongs to --connect, not to an armed port; the origin to --allow-origin.
        {{"-port", "--connect", "simulator"}, "50505", false},
        {{"-port", "--allow-origin", "https://mirror.example"}, "50505", false},
        {{"-port", "--log-file", "8080"}, "50505", false},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const char* argument : c.arguments) label += std::string("[") + argument + "] ";
        SCOPED_TRACE(label);
        const Parsed parsed = Parse(c.arguments);
        EXPECT_EQ(parsed.port, c.port);
        if (!c.refused) {
            EXPECT_EQ(parsed.options.problem, "");
            continue;
        }
        const std::string argument = c.arguments.back();
        EXPECT_EQ(parsed.options.problem, "-port " + argument +
                                              ": the port must be a number from 1 to 65535 (0 "
                                              "lets the system choose a free one)");
        EXPECT_FALSE(parsed.options.problemWantsUsage);
    }
}

TEST(CommandLine, OurOptions) {
    const Parsed all = Parse({"--headless", "-simulator", "--list-devices", "--help", "--version"});
    EXPECT_TRUE(all.options.headless);
    EXPECT_TRUE(all.options.offerSimulator);
    EXPECT_TRUE(all.options.listDevices);
    EXPECT_TRUE(all.options.showHelp);
    EXPECT_TRUE(all.options.showVersion);
    EXPECT_FALSE(all.options.connectTarget);

    const Parsed none = Parse({"-port", "8080"});
    EXPECT_FALSE(none.options.headless || none.options.offerSimulator || none.options.listDevices ||
                 none.options.showHelp || none.options.showVersion);

    struct Case {
        const char* address;
        LinkTarget::Kind kind;
        std::uint64_t bluetoothAddress;
        const char* host;
        std::uint16_t port;
    };
    const Case targets[] = {
        {"12:34:56:78:9A:BC", LinkTarget::Kind::Bluetooth, 0x123456789ABC, "", 0},
        {"simulator", LinkTarget::Kind::Simulator, 0, "", 0},
        {"tcp:127.0.0.1:9000", LinkTarget::Kind::Tcp, 0, "127.0.0.1", 9000},
    };
    for (const Case& c : targets) {
        SCOPED_TRACE(c.address);
        const Parsed parsed = Parse({"--headless", "--connect", c.address, "-port", "7000"});
        ASSERT_TRUE(parsed.options.connectTarget);
        EXPECT_EQ(parsed.options.connectTarget->kind, c.kind);
        EXPECT_EQ(parsed.options.connectTarget->bluetoothAddress, c.bluetoothAddress);
        EXPECT_EQ(parsed.options.connectTarget->host, c.host);
        EXPECT_EQ(parsed.options.connectTarget->port, c.port);
        EXPECT_EQ(parsed.port, "7000");
        EXPECT_EQ(parsed.options.problem, "");
    }
}

TEST(CommandLine, MisusedConnectIsAProblem) {
    const std::vector<std::vector<const char*>> cases = {
        {"--connect", "nowhere"},
        {"--connect", "12:34:56"},
        {"--connect"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.size() > 1 ? arguments[1] : "(no address)");
        const Parsed parsed = Parse(arguments);
        EXPECT_NE(parsed.options.problem, "");
        EXPECT_NE(parsed.options.problem.find("--connect"), std::string::npos);
    }
}

TEST(CommandLine, AddedEditorOrigins) {
    const Parsed two = Parse({"--allow-origin", "https://Mirror.Example/", "-port", "8080",
                              "--allow-origin", "http://localhost:8000"});
    EXPECT_EQ(two.options.addedOrigins,
              (std::vector<std::string>{"https://mirror.example", "http://localhost:8000"}));
    EXPECT_EQ(two.port, "8080");
    EXPECT_EQ(two.options.problem, "");

    // Each of these could let any page in, or names no page at all.
    for (const std::vector<const char*>& arguments :
         std::vector<std::vector<const char*>>{{"--allow-origin", "null"},
                                               {"--allow-origin", "*"},
                                               {"--allow-origin", "https://mirror.example/editor"},
                                               {"--allow-origin"}}) {
        SCOPED_TRACE(arguments.size() > 1 ? arguments[1] : "(no origin)");
        const Parsed parsed = Parse(arguments);
        EXPECT_TRUE(parsed.options.addedOrigins.empty());
        EXPECT_EQ(parsed.options.problem.rfind("--allow-origin \"", 0), 0u)
            << parsed.options.problem;
        EXPECT_TRUE(parsed.options.problemWantsUsage);
    }
}

TEST(CommandLine, LogFile) {
    struct Case {
        std::vector<const char*> arguments;
        const char* logFile;
        bool refused;
        const char* label;
    };
    const Case cases[] = {
        {{}, "", false, "none"},
        {{"--log-file", "/var/log/norvane.log"}, "/var/log/norvane.log", false, "a path"},
        {{"--log-file", "C:\\Logs\\Zo\xC3\xAB.log", "--headless"},
         "C:\\Logs\\Zo\xC3\xAB.log",
         false,
         "a Windows path outside ASCII"},
        {{"--log-file", "a.log", "--log-file", "b.log"}, "b.log", false, "the last one counts"},
        {{"--log-file"}, "", true, "no path"},
        {{"--log-file", ""}, "", true, "an empty path"},
        {{"--log-file", "--headless"}, "", true, "an option where the path should be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Parsed parsed = Parse(c.arguments);
        EXPECT_EQ(parsed.options.logFile, c.logFile);
        EXPECT_EQ(parsed.options.problem,
                  c.refused ? "--log-file needs the name of a file, such as norvane.log" : "");
    }
    // The option after a missing path is still read.
    EXPECT_TRUE(Parse({"--log-file", "--headless"}).options.headless);
}

}  // namespace
