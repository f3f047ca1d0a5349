#pragma once

// Whether the window can be shown now; when it cannot, it says why on standard output and the
// program runs headless instead.
using WindowCheck = bool (*)();

// The program from its command line, the same on every platform: the option checks, --help,
// --version, --list-devices, and then the headless bridge or the window. programName is what
// the usage text calls the program; windowAvailable is null where a window can always be shown.
// Returns the process's exit status.
[[nodiscard]] int RunNorvane(int argc, char** argv, const char* programName,
                             WindowCheck windowAvailable);
