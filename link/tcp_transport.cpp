#include "tcp_transport.h"
#include "system_error_text.h"

namespace {

StreamResult Failure(int code, std::string reason) {
    StreamResult result;
    result.errorCode = code;
    result.reason = std::move(reason) + "\r\n";
    return result;
}

}  // namespace

StreamResult TcpHostNotFound(const std::string& host, const std::string& why) {
    return Failure(SOCKET_HOST_UNREACHABLE, "The robot's host name " + host +
                                                " could not be found (" + why +
                                                "). Check the name after tcp: and try again.");
}

StreamResult TcpConnectFailure(const std::string& host, std::uint16_t port, int code,
                               std::chrono::milliseconds bound) {
    const std::string where = host + ":" + std::to_string(port);
    if (code == SOCKET_TIMED_OUT) {
        return Failure(code, "The robot at " + where + " did not answer within " +
                                 std::to_string((bound.count() + 999) / 1000) +
                                 " seconds. Check that it is switched on and reachable.");
    }
    if (code == SOCKET_REFUSED) {
        return Failure(code, "Nothing answers at " + where +
                                 ". Check that the robot or simulator is running and that the "
                                 "port is right.");
    }
    return Failure(code,
                   "Could not reach the robot at " + where + " (" + SystemErrorText(code) + ").");
}
