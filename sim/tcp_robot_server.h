#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "tcp_listener.h"
#include "wake_up_event.h"

class VirtualBuggy;

// Puts the virtual buggy on TCP, as a serial-over-WiFi robot would be: every accepted
// connection becomes a stream the buggy serves.
class TcpRobotServer {
  public:
    explicit TcpRobotServer(VirtualBuggy& served) : buggy(served) {}
    ~TcpRobotServer() { Stop(); }
    TcpRobotServer(const TcpRobotServer&) = delete;
    TcpRobotServer& operator=(const TcpRobotServer&) = delete;

    // Listens on host:port (port 0: any free port) and starts accepting. false when the
    // listener cannot be made; problem then says why.
    bool Listen(const std::string& host, std::uint16_t port);
    void Stop();

    [[nodiscard]] std::uint16_t BoundPort() const { return listener.boundPort; }
    std::string problem;

  private:
    void AcceptLoop();

    VirtualBuggy& buggy;
    TcpListener listener;
    WakeUpEvent stopEvent;
    std::jthread acceptThread;  // last: joined before the listener closes
};
