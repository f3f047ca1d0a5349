#pragma once

#include <string>

#include "socket_handle.h"

struct ListenerResult {
    UniqueSocket socket;  // listening, blocking; invalid on failure
    std::string problem;  // on failure: one log line with address, port and the system's reason
};

// A listening TCP socket on 127.0.0.1 at `port` (a decimal number or a service name, as the
// command line gave it; "0" lets the system choose).
[[nodiscard]] ListenerResult OpenLoopbackListener(const char* port);
