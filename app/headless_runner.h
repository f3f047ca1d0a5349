#pragma once

#include "command_line.h"

// Runs the bridge without a window until SIGINT or SIGTERM: the log goes to standard output,
// the robot named by --connect is connected at start and again, every few seconds, whenever the
// link is lost. Returns the process's exit status.
[[nodiscard]] int RunHeadless(const StartupOptions& options);
