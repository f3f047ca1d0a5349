#pragma once

// StopSignals: the requests to end the program (SIGINT and SIGTERM; on Windows Ctrl+C, Ctrl+Break
// and the console closing) as a readable handle instead of a handler, so that the main loop
// stops the program in its own time. Create, fd, Take and problem on every platform.
#if defined(_WIN32)
#include "stop_signals_windows.h"
#else
#include "stop_signals_posix.h"
#endif
