#pragma once

// StopSignals: the requests to end the program (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C,
// Ctrl+Break, the console closing, log-off and shut-down, and for a program without a window of its
// own WM_CLOSE and WM_ENDSESSION) as a readable handle instead of a handler, so that the main loop
// stops the program in its own time. Create, fd, Take and problem on every platform.
#if defined(_WIN32)
#include "stop_signals_windows.h"
#else
#include "stop_signals_posix.h"
#endif
