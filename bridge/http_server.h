#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "client_sockets.h"
#include "unique_fd.h"
#include "wake_up_event.h"

class BTZembrolitavance;
class HTTPPacket;

// The port the bridge listens on, as text; the command line may replace it before the server
// starts (at most 5 characters).
extern char portText[10];

// Serves the Scratch 2 editor's HTTP extension protocol on 127.0.0.1:portText, one request at
// a time, on a thread of its own.
class HTTPServer {
  public:
    static constexpr std::size_t BUFFER_SIZE = 10000;
    // One recv is one request; the last byte of the buffer is never filled.
    static constexpr std::size_t MAX_REQUEST_BYTES = BUFFER_SIZE - 1;

    HTTPServer();
    virtual ~HTTPServer();  // Stop()
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // Creates the listener on the calling thread and starts the server thread; does nothing
    // when the thread already runs. false when the listener cannot be made: startProblem then
    // holds the line for the log (address, port and the system's reason, ending in "\r\n").
    bool Start(BTZembrolitavance& robotLink);
    // Wakes the server thread, ends a note or a wait for the robot it is in, and joins it.
    void Stop();

    // The port actually bound (useful when portText is "0"); 0 when not listening.
    [[nodiscard]] std::uint16_t BoundPort() const { return boundPort.load(); }

    std::string startProblem;

    // How long a motion command waits for the robot's acknowledgement before it is answered
    // all the same and the acknowledgement is taken as lost. Set before Start.
    std::chrono::milliseconds moveAckBound{30000};

  private:
    // The server thread's work areas, reused for every request.
    struct Buffers {
        std::array<std::uint8_t, BUFFER_SIZE> requestBuffer;
        std::array<std::uint8_t, BUFFER_SIZE> packetBuffer;
        std::array<char, BUFFER_SIZE> answerBuffer;
    };

    void ServerThreadProc(std::stop_token stop);
    void AcceptConnection();
    void ServeRequest(std::size_t slot, Buffers& buffers);
    void ServeCommand(int client, std::span<const std::uint8_t> packet, Buffers& buffers);
    void ServePoll(int client, const HTTPPacket& request, Buffers& buffers);
    void WaitForMovesDone();
    void SendAnswer(int client, std::span<const char> answer);
    void CloseSockets();

    std::atomic<int> stopRequested{0};
    BTZembrolitavance* link = nullptr;
    // Taken whenever a socket of the server is opened into a slot, shut down or closed, so that
    // Stop never touches a descriptor the server thread is closing.
    std::mutex socketLock;
    UniqueFd listenSocket;
    ClientSockets clientSockets;
    WakeUpEvent wakeUp;
    std::chrono::steady_clock::time_point acceptPausedUntil;  // server thread only
    UniqueFd spareDescriptor;    // given up for a moment when the process runs out of them
    std::stop_token serverStop;  // the server thread's own; read on that thread only
    std::atomic<std::uint16_t> boundPort{0};
    std::jthread serverThread;  // last: stopped before the members it uses go
};
