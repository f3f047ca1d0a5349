#include "loopback_listener.h"

#include <string_view>

#include "socket_address.h"
#include "socket_api.h"

namespace {

constexpr const char* ADDRESS = "127.0.0.1";
// The editor may open many connections at once (a project starting, several blocks firing), and
// the server takes one per pass: a connection that finds the queue full loses its SYN and waits
// a whole second for the retry. The system's largest queue costs nothing until it is used.
constexpr int BACKLOG = SOMAXCONN;

// The resolver takes "" and "0" as "any port" and wraps numbers beyond 65535 silently; the
// editor could then never find us. "0" stays allowed on purpose: it asks for a free port.
bool IsUsablePortText(std::string_view port) {
    if (port.empty()) return false;
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return true;  // a name
    unsigned long value = 0;
    for (char digit : port) {
        value = value * 10 + static_cast<unsigned long>(digit - '0');
        if (value > 65535) return false;
    }
    return true;
}

ListenerResult Failure(const char* port, std::string_view reason) {
    ListenerResult result;
    result.problem = std::string("Cannot listen on ") + ADDRESS + ":" + port + ": ";
    result.problem.append(reason).append("\r\n");
    return result;
}

}  // namespace

ListenerResult OpenLoopbackListener(const char* port) {
    if (!IsUsablePortText(port)) return Failure(port, "The port must be a number from 1 to 65535");
    ListeningSocket listening = ListenOn(ADDRESS, port, BACKLOG);
    if (!listening.socket) return Failure(port, listening.problem);
    ListenerResult result;
    result.socket = std::move(listening.socket);
    return result;
}
