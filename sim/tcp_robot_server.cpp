#include "tcp_robot_server.h"

#include <array>

#include "socket_poll.h"
#include "system_error_text.h"
#include "virtual_buggy.h"

bool TcpRobotServer::Listen(const std::string& host, std::uint16_t port) {
    TcpListener made = ListenOnTcp(host, port);
    if (!made.socket) {
        problem = std::move(made.problem);
        return false;
    }
    if (!stopEvent.Create()) {
        problem = "Cannot listen on " + host + ":" + std::to_string(port) + ": " +
                  SystemErrorText(stopEvent.error());
        return false;
    }
    listener = std::move(made);
    acceptThread = std::jthread([this] { AcceptLoop(); });
    return true;
}

void TcpRobotServer::Stop() {
    if (!acceptThread.joinable()) return;
    stopEvent.Signal();
    acceptThread.join();
    listener = {};
}

void TcpRobotServer::AcceptLoop() {
    for (;;) {
        std::array<pollfd, 2> watch{pollfd{listener.socket.get(), POLLIN, 0},
                                    pollfd{stopEvent.fd(), POLLIN, 0}};
        if (PollSockets(watch.data(), watch.size(), -1) < 0) {
            if (LastSocketError() == SOCKET_INTERRUPTED) continue;
            return;
        }
        if (watch[1].revents != 0) return;
        AcceptOutcome accepted = AcceptConnection(listener.socket.get());
        if (!accepted.socket) {
            // A caller that gave up before we took it is no reason to stop; anything else
            // (out of descriptors) would only repeat at once, so the listener stops.
            if (accepted.retry) continue;
            return;
        }
        if (!buggy.Serve(std::move(accepted.socket))) return;
    }
}
