#pragma once

#include <string>

#include "socket_address.h"
#include "socket_handle.h"

// host and port as the addresses a TCP stream may use, like ResolveStreamAddresses, but given
// up as soon as stop (when given) turns readable: a name server that does not answer holds a
// lookup for as long as the system's resolver keeps retrying, and the user may have closed the
// program meanwhile. A lookup given up returns with stopped set and nothing found.
[[nodiscard]] StreamAddresses LookUpStreamAddresses(const std::string& host,
                                                    const std::string& port,
                                                    SocketHandle stop = INVALID_SOCKET_HANDLE);
