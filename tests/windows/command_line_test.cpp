#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "win32_console.h"

namespace {

// The command line as cmd, PowerShell or a shortcut hands it over, through to the port and the
// options the program acts on.
TEST(WindowsCommandLine, SplitsAsTheSystemDoesAndKeepsTheWholeText) {
    struct Case {
        const wchar_t* commandLine;
        std::vector<std::string> arguments;
        const char* port;
        bool headless;
    };
    const Case cases[] = {
        {L"norvane.exe /port 8080", {"norvane.exe", "/port", "8080"}, "8080", false},
        {L"\"C:\\Program Files\\Norvane\\norvane.exe\" --headless -port 50600",
         {"C:\\Program Files\\Norvane\\norvane.exe", "--headless", "-port", "50600"},
         "50600",
         true},
        // A quoted word stays one argument; the port text keeps its first five characters.
        {L"norvane.exe -port \"80 80\"", {"norvane.exe", "-port", "80 80"}, "80 80", false},
        // Outside the system's code page: UTF-8 here, and no single-byte port text.
        {L"norvane.exe -port 80\u00e9", {"norvane.exe", "-port", "80\xc3\xa9"}, "", false},
        {L"norvane.exe", {"norvane.exe"}, "50505", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const std::vector<std::string> arguments = ArgumentsFromCommandLine(c.commandLine);
        EXPECT_EQ(arguments, c.arguments);

        std::vector<const char*> argv;
        for (const std::string& argument : arguments) argv.push_back(argument.c_str());
        char port[CCustomCommandLineInfo::PORT_TEXT_CAPACITY] = "50505";
        const StartupOptions options =
            ParseCommandLine(static_cast<int>(argv.size()), argv.data(), port);
        EXPECT_STREQ(port, c.port);
        EXPECT_EQ(options.headless, c.headless);
    }
}

}  // namespace
