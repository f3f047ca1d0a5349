#pragma once

#include "command_line.h"

// Runs the bridge without a window until the user or the system asks it to stop (SIGINT, SIGTERM
// or SIGHUP; on Windows Ctrl+C, the console closing, taskkill or the session's end): the log goes
// to standard output and to the file --log-file names, the robot named by --connect is
// connected at start and again, every few seconds, whenever the link is lost. Returns the
// process's exit status: 2, said on standard error, when the log's file cannot be opened.
[[nodiscard]] int RunHeadless(const StartupOptions& options);
