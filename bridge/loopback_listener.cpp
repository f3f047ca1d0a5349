#include "loopback_listener.h"

namespace loopback_listener {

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

}  // namespace loopback_listener
