#include "tcp_transport.h"

#include "name_lookup.h"
#include "rfcomm_sentences.h"
#include "socket_address.h"
#include "socket_connect.h"
#include "socket_poll.h"
#include "stop_event.h"
#include "system_error_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Connects one resolved address, waiting until the deadline at most; 0 or the system's code.
int ConnectAddress(const StreamAddress& address, Clock::time_point deadline, SocketHandle stop,
                   UniqueSocket& out) {
    UniqueSocket socket = OpenStreamSocket(address);
    if (!socket) return LastSocketError();
    if (const int code = ConnectBefore(socket.get(), address.get(),
                                       static_cast<std::size_t>(address.length), deadline, stop);
        code != 0)
        return code;
    if (const int code = TurnOffNagle(socket.get()); code != 0) return code;
    out = std::move(socket);
    return 0;
}

StreamResult Failure(int code, std::string reason) {
    StreamResult result;
    result.errorCode = code;
    result.reason = std::move(reason) + "\r\n";
    return result;
}

// The user gave the attempt up: the same sentence as a Bluetooth attempt given up.
StreamResult Stopped() {
    StreamResult result;
    result.errorCode = SOCKET_STOPPED;
    result.reason = SENTENCE_STOPPED;
    return result;
}

}  // namespace

StreamResult OpenTcpStream(const std::string& host, std::uint16_t port,
                           std::chrono::milliseconds bound, const std::stop_token& stop) {
    const auto deadline = Clock::now() + bound;
    StreamResult result;  // starts the socket layer, which the resolver needs too
    if (const int code = result.layer.error(); code != 0)
        return TcpConnectFailure(host, port, code, bound);
    const StopEvent stopped(stop);
    StreamAddresses addresses = LookUpStreamAddresses(host, std::to_string(port), stopped.fd());
    if (addresses.stopped || stopped.requested()) return Stopped();
    if (addresses.found.empty()) return TcpHostNotFound(host, addresses.problem);
    int lastError = SOCKET_HOST_UNREACHABLE;
    for (const StreamAddress& address : addresses.found) {
        lastError = ConnectAddress(address, deadline, stopped.fd(), result.stream);
        if (result.stream) return result;
        if (lastError == SOCKET_STOPPED) return Stopped();
    }
    return TcpConnectFailure(host, port, lastError, bound);
}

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
