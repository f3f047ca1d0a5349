#pragma once

#include <string>
#include <vector>

// norvane.exe is a GUI program: Windows gives it no console of its own. Started from cmd or
// PowerShell, it writes to the console it was started from instead, so that --headless, --help
// and --list-devices print there. Output that is already redirected stays where it goes.
void AttachParentConsole();

// The program's arguments in UTF-8, split from the command line by the system's own rules
// (double quotes group words), the program's name first.
[[nodiscard]] std::vector<std::string> ArgumentsFromCommandLine(const wchar_t* commandLine);
