#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge_notices.h"
#include "connection_table.h"
#include "editor_activity.h"
#include "http_answers.h"
#include "tcp_listener.h"
#include "waiting_requests.h"
#include "wake_up_event.h"

class BTZembrolitavance;
class HTTPPacket;
struct CommandEntry;
struct RequestSource;

// Serves the Scratch 2 editor's HTTP extension protocol on 127.0.0.1 at the port Start is
// given, on a thread of its own. A request that has to wait (a motion until the robot has
// acknowledged it, a note for its length) waits on its own connection, and the thread goes on
// serving all the others; what becomes of the waiting requests is WaitingRequests' business,
// and what becomes of a request that is not an editor's is RequestVerdict's. The Scratch 3
// editors' pages speak the same protocol through the extension served at /scratch3/norvane.js,
// and get the same answers with the headers a browser needs.
class HTTPServer {
  public:
    static constexpr std::size_t BUFFER_SIZE = 10000;

    HTTPServer() = default;
    ~HTTPServer();  // Stop()
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // Creates the listener on the calling thread, on `port` (a number or a service name as the
    // command line gave it; "0" lets the system choose), and starts the server thread; does
    // nothing when the thread already runs. false when the listener cannot be made: startProblem
    // then holds the line for the log (address, port and the system's reason, ending in "\r\n").
    bool Start(BTZembrolitavance& robotLink, const std::string& port);
    // Wakes the server thread and joins it; requests still waiting are not answered.
    void Stop();

    // The port actually bound (useful when Start was given "0"); 0 when not listening.
    [[nodiscard]] std::uint16_t BoundPort() const { return boundPort.load(); }
    // Whether the robot's motors may be running by what the editors asked (see WaitingRequests).
    // Callable from any thread.
    [[nodiscard]] bool MotorsMayRun() const { return waits.MotorsMayRun(); }

    std::string startProblem;
    // The system's network layer itself could not start: nothing can be served, and the
    // program ends with status 1.
    bool socketLayerFailed = false;

    // How long a motion command waits for the robot's acknowledgement before it is answered
    // all the same and the acknowledgement is taken as lost. Set before Start.
    std::chrono::milliseconds moveAckBound = WaitingRequests::Bounds{}.moveAck;
    // How long no editor may ask anything while the robot's motors run before they are
    // stopped. Set before Start.
    std::chrono::milliseconds editorSilenceBound = WaitingRequests::Bounds{}.editorSilence;
    // Given a line for the log (ending in "\r\n"), on the server thread. The owner of the log
    // hands it to the log's own thread and returns at once. Set before Start.
    std::function<void(const std::string&)> notice;
    // Origins of Scratch 3 editor pages served beside the built-in ones, each as
    // AddedEditorOrigin gives it. Set before Start.
    std::vector<std::string> addedOrigins;
    // Given who is asking now, each time it changes (see EditorActivity), on the server thread.
    // The owner hands it to its own thread and returns at once. Set before Start.
    std::function<void(EditorsAsking)> editorsChanged;
    // How long a connection may take over a request, and sit with nothing asked, before it is
    // closed. Set before Start.
    ConnectionTable::Bounds connectionBounds;
    // How long an editor's last request keeps it asking. Set before Start.
    std::chrono::milliseconds editorAskingWindow = EditorActivity::ASKING_WINDOW;

    static constexpr std::string_view EDITOR_SILENT_LINE = BridgeNotices::EDITOR_SILENT_LINE;

  private:
    using Clock = std::chrono::steady_clock;

    // The server thread's work areas, reused for every request.
    struct Buffers {
        std::array<std::uint8_t, BUFFER_SIZE> requestBuffer;
        std::array<std::uint8_t, BUFFER_SIZE> packetBuffer;
        std::array<char, BUFFER_SIZE> answerBuffer;
    };

    void ServerThreadProc();
    [[nodiscard]] int PollTimeout(Clock::time_point now) const;
    void AcceptConnection();
    void ReadRequests(std::size_t slot, Buffers& buffers);
    void ServeUnread(std::size_t slot, Buffers& buffers);
    void ServeRequest(std::size_t slot, std::span<const std::uint8_t> bytes, Buffers& buffers);
    // withBody false: the headers alone, as HEAD asks, and nothing reaches the robot.
    void ServePoll(std::size_t slot, const HTTPPacket& request, bool withBody, Buffers& buffers);
    // Answers a request that a web page sent, 403, without it reaching the robot, and ends its
    // connection.
    void Refuse(std::size_t slot, const RequestSource& source, Buffers& buffers);
    // Answers a request that is not an editor's with why, and ends its connection unless the
    // answer says otherwise.
    void TurnAway(std::size_t slot, const TurnedAway& why, Buffers& buffers);
    // Tells the owner who is asking now, when that has `changed`.
    void TellAsking(bool changed);
    // Ends the connections that have sat too long on half a request, or on nothing.
    void CloseOverstayed(Buffers& buffers);
    [[nodiscard]] bool ServeAnsweredConnections(Buffers& buffers);
    void SendCommandAnswer(std::size_t slot);
    // Sends the whole answer; a connection whose answer cannot be sent is freed.
    void SendAnswer(std::size_t slot, std::span<const char> answer);
    void EndAfterAnswer(std::size_t slot, Buffers& buffers);
    void FreeConnection(std::size_t slot);
    void CloseSockets();
    [[nodiscard]] bool Waits(std::size_t slot) const { return waits.Waits(slot); }

    SocketLayer socketLayer;  // first: started before any socket and released after the last
    std::atomic<int> stopRequested{0};
    BTZembrolitavance* link = nullptr;
    // Taken whenever a socket of the server is opened into a slot, shut down or closed, so that
    // Stop never touches a descriptor the server thread is closing.
    std::mutex socketLock;
    UniqueSocket listenSocket;
    ConnectionTable connections;
    WakeUpEvent wakeUp;

    // The server thread's own from here on, but for waits.Awaits and MotorsMayRun, which other
    // threads read.
    BridgeNotices notices;
    WaitingRequests waits{
        [this](std::size_t slot) { SendCommandAnswer(slot); },
        [this](const std::string& block) { notices.MotionGivenUp(block, moveAckBound); }};
    Clock::time_point acceptPausedUntil;
    EditorActivity editorActivity;
    std::string extensionScript;  // for the port bound

    ConnectionTaker connectionTaker;
    std::atomic<std::uint16_t> boundPort{0};
    std::jthread serverThread;  // last: stopped before the members it uses go
};
