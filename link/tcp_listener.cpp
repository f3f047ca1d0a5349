#include "tcp_listener.h"

#include "socket_address.h"
#include "system_error_text.h"

TcpListener ListenOnTcp(const std::string& host, std::uint16_t port) {
    TcpListener result;
    const std::string where = host + ":" + std::to_string(port);
    if (const int code = result.layer.error(); code != 0) {
        result.problem = "Cannot listen on " + where + ": " + SystemErrorText(code);
        return result;
    }
    ListeningSocket listening = ListenOn(host, std::to_string(port), 8);
    if (!listening.socket) {
        result.problem = "Cannot listen on " + where + ": " + listening.problem;
        return result;
    }
    result.socket = std::move(listening.socket);
    result.boundPort = listening.port;
    return result;
}
