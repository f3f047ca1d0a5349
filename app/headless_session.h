#pragma once

#include "command_line.h"

// Runs the bridge without a window until the user or the system asks it to stop (SIGINT or
// SIGTERM; on Windows Ctrl+C, the console closing, taskkill or the session's end): the log goes
// to standard output, the robot named by --connect is connected at start and again, every few
// seconds, whenever the link is lost. Returns the process's exit status.
[[nodiscard]] int RunHeadless(const StartupOptions& options);
