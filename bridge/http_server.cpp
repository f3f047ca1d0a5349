#include "http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "bt_zembrolitavance.h"
#include "http_answers.h"
#include "http_packet.h"
#include "loopback_listener.h"

char portText[10] = "50505";

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t OPCODE_POLICY = 0xFF;
constexpr std::uint8_t OPCODE_PLAY_NOTE = 0x1D;
// SetMotors 0 0: what the editor's stop sign has to mean for a moving robot.
constexpr std::array<std::uint8_t, 6> MOTOR_STOP{GROUP_MAIN, 0x05, 0, 0, 0, 0};
constexpr std::string_view RESET_ALL = "reset_all";

constexpr milliseconds FRESH_FRAME_BOUND{200};
// How long the listener rests when the process has no descriptor left for a connection.
constexpr milliseconds ACCEPT_PAUSE{100};
// An editor that leaves its answers unread fills the socket's buffers, and a send to it would
// then hold every other editor for as long as it does not read.
constexpr timeval UNREAD_ANSWER_BOUND{1, 0};

std::uint16_t LocalPort(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

// The count goes up before the packet leaves (the acknowledgement may come back before a later
// increment would run); this takes it back when the packet never reached the robot whole.
void TakeBackMove(std::atomic<std::int32_t>& pendingMoves) {
    std::int32_t count = pendingMoves.load();
    while (count > 0 && !pendingMoves.compare_exchange_weak(count, count - 1)) {
    }
}

bool RobotConnected(const BTZembrolitavance& link) {
    return link.socketHandle.load() != INVALID_SOCKET_HANDLE;
}

}  // namespace

HTTPServer::HTTPServer() = default;

HTTPServer::~HTTPServer() {
    Stop();
}

bool HTTPServer::Start(BTZembrolitavance& robotLink) {
    if (serverThread.joinable()) return true;
    startProblem.clear();

    ListenerResult listener = OpenLoopbackListener(portText);
    if (!listener.socket) {
        startProblem = std::move(listener.problem);
        return false;
    }
    if (!wakeUp.Create()) {
        startProblem = std::string("Cannot listen on 127.0.0.1:") + portText + ": " +
                       std::strerror(errno) + "\r\n";
        return false;
    }
    spareDescriptor.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    stopRequested.exchange(0);
    link = &robotLink;
    boundPort.store(LocalPort(listener.socket.get()));
    {
        std::scoped_lock lock(socketLock);
        listenSocket = std::move(listener.socket);
        clientSockets.CloseAll();
    }
    serverThread = std::jthread([this](std::stop_token stop) { ServerThreadProc(stop); });
    return true;
}

void HTTPServer::Stop() {
    if (!serverThread.joinable()) return;
    stopRequested.exchange(1);
    // Ends a wait for the robot that the server thread may be in.
    serverThread.request_stop();
    wakeUp.Signal();
    {
        // A send blocked on an editor that reads nothing returns once its socket is shut down.
        std::scoped_lock lock(socketLock);
        clientSockets.ShutdownAll();
    }
    serverThread.join();
    serverThread = {};
    CloseSockets();
    boundPort.store(0);
}

void HTTPServer::CloseSockets() {
    std::scoped_lock lock(socketLock);
    listenSocket.reset();
    clientSockets.CloseAll();
}

void HTTPServer::ServerThreadProc(std::stop_token stop) {
    Buffers buffers;
    serverStop = stop;
    while (stopRequested.load() == 0) {
        // Read set: the wake-up event, the listener, then the open slots in slot order.
        std::array<pollfd, 2 + ClientSockets::SLOT_COUNT> readSet{};
        std::array<std::size_t, ClientSockets::SLOT_COUNT> slotOf{};
        readSet[0] = {wakeUp.fd(), POLLIN, 0};
        // poll passes over a negative descriptor: the listener rests while accepting is paused.
        const auto acceptPause = std::chrono::ceil<milliseconds>(acceptPausedUntil - Clock::now());
        const bool accepting = acceptPause.count() <= 0;
        readSet[1] = {accepting ? listenSocket.get() : -1, POLLIN, 0};
        std::size_t count = 2;
        for (std::size_t slot = 0; slot < ClientSockets::SLOT_COUNT; ++slot) {
            if (!clientSockets.IsOpen(slot)) continue;
            slotOf[count - 2] = slot;
            readSet[count++] = {clientSockets.Get(slot), POLLIN, 0};
        }

        if (::poll(readSet.data(), count, accepting ? -1 : static_cast<int>(acceptPause.count())) <
            0) {
            continue;
        }
        if (stopRequested.load() != 0) break;

        if ((readSet[1].revents & POLLIN) != 0) AcceptConnection();
        // A connection accepted just now is read on the next pass.
        for (std::size_t entry = 2; entry < count; ++entry) {
            if (readSet[entry].revents == 0) continue;
            if (stopRequested.load() != 0) break;
            ServeRequest(slotOf[entry - 2], buffers);
        }
    }
    CloseSockets();
}

void HTTPServer::AcceptConnection() {
    UniqueFd connection{::accept4(listenSocket.get(), nullptr, nullptr, SOCK_CLOEXEC)};
    if (!connection) {
        // Out of descriptors, the waiting connection would keep the listener readable and the
        // loop would spin on it: the spare descriptor makes room to take it and close it.
        if (errno == EMFILE || errno == ENFILE) {
            if (spareDescriptor) {
                spareDescriptor.reset();
                UniqueFd{::accept4(listenSocket.get(), nullptr, nullptr, SOCK_CLOEXEC)}.reset();
            }
            spareDescriptor.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            // Another thread took the room first: look at the listener again a little later.
            if (!spareDescriptor) acceptPausedUntil = Clock::now() + ACCEPT_PAUSE;
        }
        // Otherwise the connection vanished before it was taken: nothing to serve.
        return;
    }
    // Answers are written whole and at once; they must not wait for a delayed ACK.
    const int on = 1;
    ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &UNREAD_ANSWER_BOUND,
                 sizeof UNREAD_ANSWER_BOUND);
    std::scoped_lock lock(socketLock);
    // All slots taken: the connection is closed by going out of scope.
    (void)clientSockets.Take(std::move(connection));
}

void HTTPServer::ServeRequest(std::size_t slot, Buffers& buffers) {
    const int client = clientSockets.Get(slot);
    ssize_t received;
    do {
        received = ::recv(client, buffers.requestBuffer.data(), MAX_REQUEST_BYTES, 0);
    } while (received < 0 && errno == EINTR);
    // The editor closed the connection, or it failed: either way nobody is left to answer.
    if (received <= 0) {
        std::scoped_lock lock(socketLock);
        clientSockets.Free(slot);
        return;
    }

    HTTPPacket request;
    (void)request.Parse(
        std::span(buffers.requestBuffer.data(), static_cast<std::size_t>(received)));
    const int length = request.BuildPacket(buffers.packetBuffer);
    if (length > 0) {
        ServeCommand(client,
                     std::span(buffers.packetBuffer.data(), static_cast<std::size_t>(length)),
                     buffers);
    } else {
        ServePoll(client, request, buffers);
    }
}

void HTTPServer::ServeCommand(int client, std::span<const std::uint8_t> packet, Buffers& buffers) {
    const std::uint8_t opcode = packet[1];
    if (opcode == OPCODE_POLICY) {
        const int length = FormatPolicyAnswer(buffers.answerBuffer);
        SendAnswer(client,
                   std::span(buffers.answerBuffer.data(), static_cast<std::size_t>(length)));
        return;
    }

    const bool motion = IsMotionOpcode(opcode);
    // Without a robot no acknowledgement can come, so the move is not counted at all.
    const bool counted = motion && RobotConnected(*link);
    if (counted) link->pendingMoves.fetch_add(1);
    if (!link->WritePacket(packet) && counted) TakeBackMove(link->pendingMoves);

    WaitForMovesDone();

    if (opcode == OPCODE_PLAY_NOTE && packet.size() >= 6) {
        const auto duration = static_cast<std::uint16_t>(packet[4] | (packet[5] << 8));
        // The pause ends early when the server is stopped.
        (void)wakeUp.SleepFor(milliseconds(duration));
    } else if (motion && RobotConnected(*link) && link->pendingMoves.load() == 0) {
        // Ask for the frame that shows where the move left the robot, so that the editor's next
        // poll reports it.
        link->sensorsFresh.exchange(false);
        if (link->WritePacket(OP_REQUEST_SENSORS)) {
            (void)link->WaitForFreshSensors(FRESH_FRAME_BOUND, serverStop);
        }
    }

    const int length = FormatCommandAnswer(buffers.answerBuffer);
    SendAnswer(client, std::span(buffers.answerBuffer.data(), static_cast<std::size_t>(length)));
}

void HTTPServer::ServePoll(int client, const HTTPPacket& request, Buffers& buffers) {
    std::string_view tail = NOT_CONNECTED_TEXT;
    if (RobotConnected(*link)) {
        // The editor sends reset_all for the stop sign, the green flag and a project load: a
        // moving robot has to stop then.
        if (!request.segments.empty() && request.segments.front() == RESET_ALL) {
            (void)link->WritePacket(MOTOR_STOP);
        }
        // This answer reports the last frame stored; the frame asked for now serves the next
        // poll. The report is taken first, so that a quick robot's new frame cannot slip in.
        std::span<char> report(reinterpret_cast<char*>(buffers.packetBuffer.data()),
                               buffers.packetBuffer.size());
        const int length = link->BuildPollReport(report);
        if (link->pendingMoves.load() == 0) (void)link->WritePacket(OP_REQUEST_SENSORS);
        tail = length > 0 ? std::string_view(report.data(), static_cast<std::size_t>(length))
                          : PENDING_MOVE_TEXT;
    }
    const int length = FormatPollAnswer(buffers.answerBuffer, tail);
    SendAnswer(client, std::span(buffers.answerBuffer.data(), static_cast<std::size_t>(length)));
}

void HTTPServer::WaitForMovesDone() {
    // The link wakes this wait at once when the moves are done or the robot is gone, and Stop
    // ends it through the thread's stop token.
    if (link->WaitForMovesDone(moveAckBound, serverStop) || serverStop.stop_requested()) return;
    // The bound has passed: the acknowledgement is taken as lost. Left counted, it would make
    // every later command wait the whole bound again and every poll go without a report until
    // the robot is reconnected. A late acknowledgement finds the count at 0 and leaves it there.
    link->pendingMoves.store(0);
}

void HTTPServer::SendAnswer(int client, std::span<const char> answer) {
    // One send for the whole answer; more only when the system takes less than offered.
    std::size_t sent = 0;
    while (sent < answer.size()) {
        const ssize_t taken =
            ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (taken < 0 && errno == EINTR) continue;
        if (taken <= 0) {
            // What is left of this answer is dropped, and what the editor would read next could
            // no longer be told apart from it: the connection is ended, and the next pass frees
            // its slot when recv finds it shut.
            ::shutdown(client, SHUT_RDWR);
            return;
        }
        sent += static_cast<std::size_t>(taken);
    }
}
