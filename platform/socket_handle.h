#pragma once

// How the program holds a socket, on every platform: SocketHandle is the system's handle (a
// descriptor on POSIX, a SOCKET on Windows), INVALID_SOCKET_HANDLE the closed value, and
// UniqueSocket its move-only owner, which closes it exactly once. The codes below are the
// platform's own for the few failures the link names itself.
#if defined(_WIN32)
#include "socket_handle_windows.h"
#else
#include "socket_handle_posix.h"
#endif
