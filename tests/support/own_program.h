#pragma once

#include <string>
#include <vector>

// The command line that starts one of our own programs (norvane, norvane-sim): the program
// itself, or, when the build's programs are for another machine (an arm64 build tested on an
// x86-64 one), the emulator the build names with the program after it. Programs of the system
// (python3, dbus-daemon) are started directly in either case.
[[nodiscard]] std::vector<std::string> OwnProgramCommand(const std::string& program,
                                                         std::vector<std::string> arguments = {});

// Whether our programs, this test among them, run through an emulator (see above).
[[nodiscard]] bool RunsUnderEmulator();
