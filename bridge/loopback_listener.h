#pragma once

#include <string>
#include <string_view>

#include "socket_handle.h"

struct ListenerResult {
    UniqueSocket socket;  // listening, blocking; invalid on failure
    std::string problem;  // on failure: one log line with address, port and the system's reason
};

// A listening TCP socket on 127.0.0.1 at `port` (a decimal number or a service name, as the
// command line gave it; "0" lets the system choose).
[[nodiscard]] ListenerResult OpenLoopbackListener(const char* port);

// What every platform's listener shares.
namespace loopback_listener {
inline constexpr const char* ADDRESS = "127.0.0.1";
// A small queue is enough: connections are taken as soon as they arrive.
inline constexpr int BACKLOG = 3;
// The resolver takes "" and "0" as "any port" and wraps numbers beyond 65535 silently; the
// editor could then never find us. "0" stays allowed on purpose: it asks for a free port.
[[nodiscard]] bool IsUsablePortText(std::string_view port);
// The failure with its log line.
[[nodiscard]] ListenerResult Failure(const char* port, std::string_view reason);
}  // namespace loopback_listener
