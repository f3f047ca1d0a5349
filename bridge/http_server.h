#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "client_sockets.h"
#include "tcp_listener.h"
#include "wake_up_event.h"

class BTZembrolitavance;
class HTTPPacket;
struct CommandEntry;

// The port the bridge listens on, as text; the command line may replace it before the server
// starts (at most 5 characters).
extern char portText[10];

// Serves the Scratch 2 editor's HTTP extension protocol on 127.0.0.1:portText, on a thread of
// its own. A request that has to wait (a motion until the robot has acknowledged it, a note for
// its length) waits on its own connection, and the thread goes on serving all the others.
class HTTPServer {
  public:
    static constexpr std::size_t BUFFER_SIZE = 10000;
    // The most one read takes; a request may come in several reads.
    static constexpr std::size_t MAX_READ_BYTES = BUFFER_SIZE - 1;
    // A request not ended by its empty line within this many bytes is refused, and its
    // connection closed.
    static constexpr std::size_t MAX_REQUEST_BYTES = BUFFER_SIZE;

    HTTPServer();
    ~HTTPServer();  // Stop()
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // Creates the listener on the calling thread and starts the server thread; does nothing
    // when the thread already runs. false when the listener cannot be made: startProblem then
    // holds the line for the log (address, port and the system's reason, ending in "\r\n").
    bool Start(BTZembrolitavance& robotLink);
    // Wakes the server thread and joins it; requests still waiting are not answered.
    void Stop();

    // The port actually bound (useful when portText is "0"); 0 when not listening.
    [[nodiscard]] std::uint16_t BoundPort() const { return boundPort.load(); }

    std::string startProblem;
    // The system's network layer itself could not start: nothing can be served, and the
    // program ends with status 1.
    bool socketLayerFailed = false;

    // How long a motion command waits for the robot's acknowledgement before it is answered
    // all the same and the acknowledgement is taken as lost. Set before Start.
    std::chrono::milliseconds moveAckBound{30000};
    // How long no editor may ask anything while the robot's motors run before they are
    // stopped. Set before Start.
    std::chrono::milliseconds editorSilenceBound{3000};
    // Given a line for the log (ending in "\r\n"), on the server thread. The owner of the log
    // hands it to the log's own thread and returns at once. Set before Start.
    std::function<void(const std::string&)> notice;

    // Said when the editor has gone quiet while the robot's motors ran, and they were stopped.
    static constexpr std::string_view EDITOR_SILENT_LINE =
        "The Scratch editor stopped asking; the robot's motors were stopped.\r\n";

  private:
    using Clock = std::chrono::steady_clock;

    // The server thread's work areas, reused for every request.
    struct Buffers {
        std::array<std::uint8_t, BUFFER_SIZE> requestBuffer;
        std::array<std::uint8_t, BUFFER_SIZE> packetBuffer;
        std::array<char, BUFFER_SIZE> answerBuffer;
    };

    // What a connection's request waits for before its answer can go.
    enum class Waiting {
        Nothing,
        Moves,  // a motion: every outstanding move acknowledged, or moveAckBound passed
        Frame,  // a motion whose moves are done: the fresh sensor frame, or its bound
        Note,   // a note: its duration
    };

    // One editor connection, beside its socket in the same slot.
    struct Connection {
        std::string unread;  // bytes after the last whole request
        Waiting waiting = Waiting::Nothing;
        Clock::time_point deadline;
        std::string jobId;  // the editor's id of the waiting request; empty when it has none
        bool answeredWhileWaiting = false;  // its requests behind the waiting one are due
    };

    void ServerThreadProc();
    [[nodiscard]] int PollTimeout(Clock::time_point now) const;
    void AcceptConnection();
    void ReadRequests(std::size_t slot, Buffers& buffers);
    void ServeUnread(std::size_t slot, Buffers& buffers);
    void ServeRequest(std::size_t slot, std::span<const std::uint8_t> bytes, Buffers& buffers);
    void ServeCommand(std::size_t slot, std::span<const std::uint8_t> packet,
                      const CommandEntry& command, const HTTPPacket& request, Buffers& buffers);
    void ServePoll(std::size_t slot, const HTTPPacket& request, Buffers& buffers);
    // Answers a request that a web page sent, 403, without it reaching the robot.
    void Refuse(std::size_t slot, const std::string& refusedFrom, Buffers& buffers);
    void StopEverything();
    void Park(std::size_t slot, Waiting waiting, Clock::time_point deadline, std::string jobId);
    void AnswerWaiting(std::size_t slot);
    void FinishDueWaits();
    [[nodiscard]] bool ServeAnsweredConnections(Buffers& buffers);
    [[nodiscard]] bool MotorsMayRun() const;
    [[nodiscard]] std::optional<Clock::time_point> EditorSilenceDeadline() const;
    void StopMotorsOfASilentEditor(Clock::time_point now);
    [[nodiscard]] std::string BusyLine() const;
    void SendCommandAnswer(SocketHandle client);
    void SendAnswer(SocketHandle client, std::span<const char> answer);
    void EndAfterAnswer(std::size_t slot, Buffers& buffers);
    void FreeConnection(std::size_t slot);
    void CloseSockets();

    SocketLayer socketLayer;  // first: started before any socket and released after the last
    std::atomic<int> stopRequested{0};
    BTZembrolitavance* link = nullptr;
    // Taken whenever a socket of the server is opened into a slot, shut down or closed, so that
    // Stop never touches a descriptor the server thread is closing.
    std::mutex socketLock;
    UniqueSocket listenSocket;
    ClientSockets clientSockets;
    WakeUpEvent wakeUp;
    // Set while a request waits for the robot: only then does the link's news wake the thread.
    std::atomic<bool> waitingForRobot{false};

    // The server thread's own from here on.
    std::array<Connection, ClientSockets::SLOT_COUNT> connections;
    Clock::time_point acceptPausedUntil;
    Clock::time_point lastRequestAt;
    bool silenceWatched = false;    // a request has come since the motors were last stopped
    bool motorsSetRunning = false;  // the last SetMotors the robot got had a speed
    static constexpr std::size_t MAX_REFUSED_SOURCES_TOLD = 100;
    std::set<std::string> refusedSources;  // the pages whose refusal has been logged

    ConnectionTaker connectionTaker;
    std::atomic<std::uint16_t> boundPort{0};
    std::jthread serverThread;  // last: stopped before the members it uses go
};
