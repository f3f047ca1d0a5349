#include <windows.h>
//
#include <string>
#include <vector>

#include "startup.h"
#include "win32_console.h"

// A GUI program: the window needs no console, and the console's copy of the log is asked for.
int main() {
    AttachParentConsole();
    // The wide command line, so that arguments outside the system's code page arrive intact.
    const std::vector<std::string> arguments = ArgumentsFromCommandLine(::GetCommandLineW());
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Every desktop program can show a window.
    return RunNorvane(static_cast<int>(arguments.size()), argv.data(), "norvane.exe", nullptr);
}
