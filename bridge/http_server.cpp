#include "http_server.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "bt_zembrolitavance.h"
#include "http_packet.h"
#include "loopback_listener.h"
#include "poll_report.h"
#include "request_gate.h"
#include "request_head.h"
#include "request_verdict.h"
#include "scratch3_documents.h"
#include "scratch3_extension.h"
#include "socket_address.h"
#include "socket_poll.h"
#include "stream_io.h"
#include "system_error_text.h"
#include "waiting_command.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::string_view RESET_ALL = "reset_all";

// How long the listener rests when the process has no descriptor left for a connection.
constexpr milliseconds ACCEPT_PAUSE{100};
// An editor that leaves its answers unread fills the socket's buffers, and a send to it would
// then hold every other editor for as long as it does not read: an answer that has not gone
// whole within this is given up with its connection.
constexpr milliseconds UNREAD_ANSWER_BOUND{1000};

}  // namespace

HTTPServer::~HTTPServer() {
    Stop();
}

bool HTTPServer::Start(BTZembrolitavance& robotLink, const std::string& port) {
    if (serverThread.joinable()) return true;
    startProblem.clear();
    if (const int code = socketLayer.error(); code != 0) {
        socketLayerFailed = true;
        startProblem = "Cannot start the system's network layer: " + SystemErrorText(code) + "\r\n";
        return false;
    }

    ListenerResult listener = OpenLoopbackListener(port.c_str());
    if (!listener.socket) {
        startProblem = std::move(listener.problem);
        return false;
    }
    if (!wakeUp.Create()) {
        startProblem = "Cannot start the Scratch bridge: the system gave it no wake-up event: " +
                       SystemErrorText(wakeUp.error()) + "\r\n";
        return false;
    }
    connectionTaker = ConnectionTaker{};
    stopRequested.exchange(0);
    link = &robotLink;
    boundPort.store(LocalPort(listener.socket.get()));
    extensionScript = std::string(SCRATCH3_EXTENSION_HEAD) + std::to_string(boundPort.load()) +
                      std::string(SCRATCH3_EXTENSION_TAIL);
    {
        std::scoped_lock lock(socketLock);
        listenSocket = std::move(listener.socket);
        connections.CloseAll();
    }
    connections.SetBounds(connectionBounds);
    waits.Start(robotLink, {moveAckBound, editorSilenceBound}, Clock::now());
    notices.notice = notice;
    notices.Start(boundPort.load());
    editorActivity.Start(editorAskingWindow);
    // The robot's news (a move done, a frame stored, the link gone) reaches a waiting request
    // through the same wake-up as everything else.
    robotLink.SetStateListener([this](RobotNews news) {
        if (waits.Awaits(news)) wakeUp.Signal();
    });
    serverThread = std::jthread([this] { ServerThreadProc(); });
    return true;
}

void HTTPServer::Stop() {
    if (!serverThread.joinable()) return;
    stopRequested.exchange(1);
    wakeUp.Signal();
    {
        // A send blocked on an editor that reads nothing returns once its socket is shut down.
        std::scoped_lock lock(socketLock);
        connections.ShutdownAll();
    }
    serverThread.join();
    serverThread = {};
    link->SetStateListener({});
    CloseSockets();
    boundPort.store(0);
}

void HTTPServer::CloseSockets() {
    std::scoped_lock lock(socketLock);
    listenSocket.reset();
    connections.CloseAll();
}

void HTTPServer::ServerThreadProc() {
    Buffers buffers;
    while (stopRequested.load() == 0) {
        // Read set: the wake-up event, the listener, then the open slots in slot order. What a
        // connection sends while its request waits is read ahead and kept, and served only once
        // the waiting answer has gone: answers go out in the order of the requests.
        std::array<pollfd, 2 + ConnectionTable::SLOT_COUNT> readSet{};
        std::array<std::size_t, ConnectionTable::SLOT_COUNT> slotOf{};
        const Clock::time_point now = Clock::now();
        readSet[0] = {wakeUp.fd(), POLLIN, 0};
        // The listener rests while accepting is paused.
        const bool accepting = now >= acceptPausedUntil;
        std::size_t count = 1;
        if (accepting) readSet[count++] = {listenSocket.get(), POLLIN, 0};
        const std::size_t firstClient = count;
        count += connections.AddToReadSet(std::span(readSet).subspan(firstClient), slotOf,
                                          [this](std::size_t slot) { return Waits(slot); });

        if (PollSockets(readSet.data(), count, PollTimeout(now)) < 0) continue;
        if (stopRequested.load() != 0) break;

        if ((readSet[0].revents & POLLIN) != 0) wakeUp.Drain();
        if (accepting && (readSet[1].revents & POLLIN) != 0) AcceptConnection();
        // A connection accepted just now is read on the next pass.
        for (std::size_t entry = firstClient; entry < count; ++entry) {
            if (readSet[entry].revents == 0) continue;
            ReadRequests(slotOf[entry - firstClient], buffers);
        }
        // Answering a waiting request lets its connection's next requests be served, which may
        // end other waits (a reset_all) in turn.
        do {
            waits.FinishDueWaits(Clock::now());
        } while (ServeAnsweredConnections(buffers));
        if (waits.StopMotorsOfASilentEditor(Clock::now())) notices.EditorSilent();
        TellAsking(editorActivity.Expire(Clock::now()));
        CloseOverstayed(buffers);
    }
    CloseSockets();
}

int HTTPServer::PollTimeout(Clock::time_point now) const {
    std::optional<Clock::time_point> next = waits.NextDeadline();
    const auto sooner = [&next](std::optional<Clock::time_point> other) {
        if (other && (!next || *other < *next)) next = other;
    };
    if (now < acceptPausedUntil) sooner(acceptPausedUntil);
    // Only while some editor asks: an idle bridge sleeps until a request comes.
    sooner(editorActivity.NextExpiry());
    // Only while a connection is open.
    sooner(connections.NextDeadline([this](std::size_t slot) { return Waits(slot); }));
    // No deadline: sleep until something happens, using no CPU at all.
    if (!next) return -1;
    // Rounded up: woken a little before its deadline, the loop would spin until it comes.
    const auto left = std::chrono::ceil<milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

void HTTPServer::AcceptConnection() {
    AcceptOutcome accepted = connectionTaker.Take(listenSocket.get());
    if (accepted.listenerMustRest) acceptPausedUntil = Clock::now() + ACCEPT_PAUSE;
    if (!accepted.socket) return;
    std::optional<std::size_t> slot = connections.FreeSlot();
    if (!slot) {
        // A full table makes room for the newcomer: the editor must always get in.
        slot = connections.LeastNeeded([this](std::size_t taken) { return Waits(taken); });
        // Every connection waits on the robot: the newcomer is closed by going out of scope,
        // and sees its connection end instead of waiting for ever.
        if (!slot) return;
        FreeConnection(*slot);
    }
    waits.Forget(*slot);
    std::scoped_lock lock(socketLock);
    connections.Open(*slot, std::move(accepted.socket), Clock::now());
}

void HTTPServer::ReadRequests(std::size_t slot, Buffers& buffers) {
    const std::ptrdiff_t received = ReadSome(connections.Socket(slot), buffers.requestBuffer).count;
    // The editor closed the connection, or it failed: either way nobody is left to answer. A
    // request it had not finished is dropped with it, and so is a request that waits: the end of
    // the stream says the editor has given it up (the editor never half-closes; it closes a
    // connection when its project stops or it quits), and its job leaves the busy list at once.
    // What that request started on the robot runs on.
    if (received <= 0) {
        FreeConnection(slot);
        return;
    }
    connections.Received(
        slot, std::span(buffers.requestBuffer.data(), static_cast<std::size_t>(received)),
        Clock::now());
    ServeUnread(slot, buffers);
}

void HTTPServer::ServeUnread(std::size_t slot, Buffers& buffers) {
    RequestAssembler& bytes = connections[slot].unread;
    while (connections.IsOpen(slot) && !Waits(slot)) {
        const RequestAssembler::Front front = bytes.Next();
        switch (front.state) {
            case RequestAssembler::State::Partial:
                return;  // more is to come
            case RequestAssembler::State::TooBig: {
                // Whatever follows could not be told apart from it: the connection ends. A page
                // is refused as such, whatever it sent.
                const RequestSource source =
                    CheckRequestSource(ReadRequestHead(bytes.Held()), BoundPort(), addedOrigins);
                if (!source.allowed) {
                    Refuse(slot, source, buffers);
                } else {
                    TurnAway(slot, TOO_LONG, buffers);
                }
                return;
            }
            case RequestAssembler::State::Whole:
                ServeRequest(slot, front.request, buffers);
                bytes.Drop(front.request.size());
                break;
        }
    }
}

void HTTPServer::ServeRequest(std::size_t slot, std::span<const std::uint8_t> bytes,
                              Buffers& buffers) {
    HTTPPacket request;
    (void)request.Parse(bytes);
    const RequestHead head = ReadRequestHead(bytes);
    const RequestSource source = CheckRequestSource(head, BoundPort(), addedOrigins);
    const CommandEntry* command = request.FindCommand();
    const bool policy = command != nullptr && command->role == CommandRole::Policy;
    const bool document = AsksForDocument(request);
    const Verdict verdict = JudgeRequest(head, request, source, policy || document);
    if (verdict == Verdict::Refused) {
        Refuse(slot, source, buffers);
        return;
    }
    if (const TurnedAway* why = TurnedAwayFor(verdict)) {
        TurnAway(slot, *why, buffers);
        return;
    }
    if (verdict == Verdict::Preflight) {
        SendAnswer(slot, PreflightAnswer(source.editorOrigin));
        return;
    }
    const bool withBody = verdict == Verdict::Serve;
    if (document || policy) {
        const std::string answer =
            document ? DocumentAnswerFor(request, {BoundPort(), link->StreamOpen(), addedOrigins,
                                                   extensionScript, source.editorOrigin})
                     : PolicyAnswer();
        SendAnswer(slot, withBody ? std::string_view(answer) : HeadersOf(answer));
        return;
    }
    connections[slot].answerHeaders = CorsHeaders(source.editorOrigin);
    const int length = command ? request.BuildPacket(buffers.packetBuffer, *command) : 0;
    // HEAD asks what GET would be answered, and must not drive anything to find out.
    if (!withBody && length > 0) {
        SendCommandAnswer(slot);
        return;
    }
    if (!withBody) {
        ServePoll(slot, request, false, buffers);
        return;
    }
    notices.EditorArrived(source.editorOrigin);
    TellAsking(editorActivity.Asked(source.editorOrigin.empty() ? EditorActivity::Kind::Scratch2
                                                                : EditorActivity::Kind::Scratch3,
                                    Clock::now()));
    waits.EditorAsked(Clock::now());
    if (length == 0) {
        ServePoll(slot, request, true, buffers);
        return;
    }
    // A motion is answered once its move is done, a note once it has sounded, and anything
    // that comes before the link is ready once it has gone out.
    const std::span packet(buffers.packetBuffer.data(), static_cast<std::size_t>(length));
    if (!waits.Send(slot, CommandToSend(request, *command, packet), Clock::now())) {
        SendCommandAnswer(slot);
    }
}

void HTTPServer::Refuse(std::size_t slot, const RequestSource& source, Buffers& buffers) {
    notices.Refused(source);
    const int length = FormatForbiddenAnswer(buffers.answerBuffer);
    SendAnswer(slot, std::span(buffers.answerBuffer.data(), static_cast<std::size_t>(length)));
    // Browsers keep a refused page's connection for its next request; nothing it sends over it
    // will be served, and the slot is an editor's.
    EndAfterAnswer(slot, buffers);
}

void HTTPServer::TurnAway(std::size_t slot, const TurnedAway& why, Buffers& buffers) {
    notices.TurnedAwayOne(why);
    SendAnswer(slot, TurnedAwayAnswer(why));
    if (why.endsConnection) EndAfterAnswer(slot, buffers);
}

void HTTPServer::TellAsking(bool changed) {
    if (changed && editorsChanged) editorsChanged(editorActivity.Asking());
}

void HTTPServer::CloseOverstayed(Buffers& buffers) {
    const Clock::time_point now = Clock::now();
    for (std::size_t slot = 0; slot < ConnectionTable::SLOT_COUNT; ++slot) {
        switch (connections.Overstayed(slot, now, Waits(slot))) {
            case ConnectionTable::Overstay::None:
                break;
            case ConnectionTable::Overstay::PartialRequest:
                TurnAway(slot, TOO_SLOW, buffers);
                break;
            case ConnectionTable::Overstay::Idle:
                FreeConnection(slot);
                break;
        }
    }
}

void HTTPServer::ServePoll(std::size_t slot, const HTTPPacket& request, bool withBody,
                           Buffers& buffers) {
    // The editor sends reset_all for the stop sign, the green flag and a project load.
    if (withBody && !request.segments.empty() && request.segments.front() == RESET_ALL) {
        waits.StopEverything();
    }

    const std::string busy = waits.BusyLine();
    PollState state{link->StreamOpen(), {}, 0, busy, connections[slot].answerHeaders};
    // This answer reports the last frame stored; the frame asked for after it serves the next
    // poll. While moves are outstanding the robot would answer only after them: nothing is
    // asked for, and the last frame is reported all the same (an answer without its lines would
    // read every sensor as 0 and end every waiting block). Whether to ask is settled now, with
    // the report: a poll that came while the version was awaited must not ask once it has come,
    // before the commands held for it, which came earlier.
    bool askForFrame = false;
    if (state.connected) {
        const BTZembrolitavance::SensorReading reading = link->ReadSensors();
        state.sensors = reading.sensors;
        state.apiVersion = reading.apiVersion;
        askForFrame = withBody && link->Ready() && waits.PendingMoves() == 0;
    }
    const std::string_view answer =
        PollAnswer(std::span(reinterpret_cast<char*>(buffers.packetBuffer.data()),
                             buffers.packetBuffer.size()),
                   buffers.answerBuffer, state);
    SendAnswer(slot, withBody ? answer : HeadersOf(answer));
    // Asked for only once the answer has gone: a robot slow to take bytes delays the next
    // frame, never this poll.
    if (askForFrame) (void)link->RequestSensors();
}

bool HTTPServer::ServeAnsweredConnections(Buffers& buffers) {
    bool served = false;
    for (std::size_t slot = 0; slot < ConnectionTable::SLOT_COUNT; ++slot) {
        if (!waits.TakeAnswered(slot)) continue;
        if (!connections.IsOpen(slot) || connections[slot].unread.Empty()) continue;
        ServeUnread(slot, buffers);
        served = true;
    }
    return served;
}

void HTTPServer::SendCommandAnswer(std::size_t slot) {
    // Room for the longest origin an editor may have beside the answer's 83 bytes.
    std::array<char, 1024> answer;
    const int length = FormatCommandAnswer(answer, connections[slot].answerHeaders);
    SendAnswer(slot, std::span(answer.data(), static_cast<std::size_t>(length)));
}

void HTTPServer::EndAfterAnswer(std::size_t slot, Buffers& buffers) {
    // The answer could not be sent: the connection has already been let go.
    if (!connections.IsOpen(slot)) return;
    EndAfterLastWrite(connections.Socket(slot), buffers.requestBuffer);
    FreeConnection(slot);
}

void HTTPServer::FreeConnection(std::size_t slot) {
    waits.Forget(slot);
    std::scoped_lock lock(socketLock);
    connections.Free(slot);
}

void HTTPServer::SendAnswer(std::size_t slot, std::span<const char> answer) {
    // One send for the whole answer; more only when the system takes less than offered, all
    // within the one bound.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
    if (WriteAllBefore(connections.Socket(slot), bytes, Clock::now() + UNREAD_ANSWER_BOUND) != 0) {
        // What is left of this answer is dropped, and what the editor would read next could no
        // longer be told apart from it: the connection is served no further. The requests it
        // has sent behind this one are dropped with it; nobody would read their answers, and
        // they must not drive the robot.
        FreeConnection(slot);
        return;
    }
    connections.Moved(slot, Clock::now());
}
