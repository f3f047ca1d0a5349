#include "http_server.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "bt_zembrolitavance.h"
#include "http_answers.h"
#include "http_packet.h"
#include "loopback_listener.h"
#include "poll_report.h"
#include "request_gate.h"
#include "scratch3_extension.h"
#include "scratch3_help_page.h"
#include "socket_address.h"
#include "socket_poll.h"
#include "stream_io.h"
#include "system_error_text.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

static_assert(WaitingRequests::SLOT_COUNT == ClientSockets::SLOT_COUNT);
// A note's length is read from its packet as a two-byte argument.
static_assert([] {
    constexpr const CommandEntry& note = CommandWithRole(CommandRole::Note);
    return note.arguments[note.argumentCount - 1u] == ArgumentKind::Word;
}());
constexpr std::string_view RESET_ALL = "reset_all";
// Where the Scratch 3 editors find what they need; nothing under it ever reaches the robot.
constexpr std::string_view DOCUMENTS = "scratch3";
constexpr std::string_view EXTENSION_FILE = "norvane.js";

// How long the listener rests when the process has no descriptor left for a connection.
constexpr milliseconds ACCEPT_PAUSE{100};
// An editor that leaves its answers unread fills the socket's buffers, and a send to it would
// then hold every other editor for as long as it does not read.
constexpr milliseconds UNREAD_ANSWER_BOUND{1000};

// The editor puts the job id of a block that waits in front of the command's arguments
// (/Forwards/7/100 is job 7); a request without one has nothing to list.
std::string JobId(const HTTPPacket& request, const CommandEntry& command) {
    const std::size_t count = command.argumentCount;
    // The first segment is the command's name, never a job id.
    if (request.segments.size() < count + 2) return {};
    const std::string& id = request.segments[request.segments.size() - count - 1];
    // Only a number can be an editor's job id, and anything else could spoil the poll answer
    // (a '%' makes the editor drop the rest of it).
    const bool number =
        !id.empty() && id.size() <= 9 &&
        std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    return number ? id : std::string{};
}

// A note's length, its last argument. Read unsigned: at most 65.535 s, never a negative or
// weeks-long pause.
milliseconds NoteLength(std::span<const std::uint8_t> packet, const CommandEntry& command) {
    if (command.role != CommandRole::Note) return milliseconds{0};
    const std::size_t at = ArgumentOffset(command, command.argumentCount - 1u);
    return milliseconds(static_cast<std::uint16_t>(packet[at] | (packet[at + 1] << 8)));
}

}  // namespace

bool HTTPServer::LinkRobot::Connected() const {
    return link->StreamOpen();
}
bool HTTPServer::LinkRobot::Ready() const {
    return link->Ready();
}
bool HTTPServer::LinkRobot::WritePacket(std::span<const std::uint8_t> packet) {
    return link->WritePacket(packet);
}
void HTTPServer::LinkRobot::BeginMove() {
    link->BeginMove();
}
void HTTPServer::LinkRobot::TakeBackMove() {
    link->TakeBackMove();
}
bool HTTPServer::LinkRobot::GiveUpMove(std::uint64_t acknowledgementsSeen) {
    return link->GiveUpMove(acknowledgementsSeen);
}
void HTTPServer::LinkRobot::GiveUpMoves() {
    link->GiveUpMoves();
}
bool HTTPServer::LinkRobot::MovesOutstanding() const {
    return link->MovesOutstanding();
}
std::uint64_t HTTPServer::LinkRobot::AcknowledgementsReceived() const {
    return link->AcknowledgementsReceived();
}
bool HTTPServer::LinkRobot::RequestFreshFrame() {
    return link->RequestFreshFrame();
}
bool HTTPServer::LinkRobot::SensorsFresh() const {
    return link->SensorsFresh();
}

HTTPServer::HTTPServer() = default;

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
    robot.link = &robotLink;
    boundPort.store(LocalPort(listener.socket.get()));
    extensionScript = std::string(SCRATCH3_EXTENSION_HEAD) + std::to_string(boundPort.load()) +
                      std::string(SCRATCH3_EXTENSION_TAIL);
    {
        std::scoped_lock lock(socketLock);
        listenSocket = std::move(listener.socket);
        clientSockets.CloseAll();
    }
    for (RequestAssembler& bytes : unread) bytes.Clear();
    waits.Start({moveAckBound, editorSilenceBound}, Clock::now());
    editorActivity.Start(editorAskingWindow);
    // The robot's news (a move done, a frame stored, the link gone) reaches a waiting request
    // through the same wake-up as everything else.
    robotLink.SetStateListener([this] {
        if (waits.RobotAwaited()) wakeUp.Signal();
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
        clientSockets.ShutdownAll();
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
    clientSockets.CloseAll();
}

void HTTPServer::ServerThreadProc() {
    Buffers buffers;
    while (stopRequested.load() == 0) {
        // Read set: the wake-up event, the listener, then the open slots in slot order. A
        // connection whose request waits is watched too, so that an editor that closes it is
        // let go at once; what it sends meanwhile is read ahead and kept, up to one request's
        // worth, and served only once the waiting answer has gone: answers go out in the order
        // of the requests.
        std::array<pollfd, 2 + ClientSockets::SLOT_COUNT> readSet{};
        std::array<std::size_t, ClientSockets::SLOT_COUNT> slotOf{};
        const Clock::time_point now = Clock::now();
        readSet[0] = {wakeUp.fd(), POLLIN, 0};
        // The listener rests while accepting is paused.
        const bool accepting = now >= acceptPausedUntil;
        std::size_t count = 1;
        if (accepting) readSet[count++] = {listenSocket.get(), POLLIN, 0};
        const std::size_t firstClient = count;
        for (std::size_t slot = 0; slot < ClientSockets::SLOT_COUNT; ++slot) {
            if (!clientSockets.IsOpen(slot)) continue;
            if (waits.Waits(slot) && unread[slot].Size() >= RequestAssembler::MAX_REQUEST_BYTES)
                continue;
            slotOf[count - firstClient] = slot;
            readSet[count++] = {clientSockets.Get(slot), POLLIN, 0};
        }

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
        if (waits.StopMotorsOfASilentEditor(Clock::now()) && notice) {
            notice(std::string(EDITOR_SILENT_LINE));
        }
        ExpireAsking();
    }
    CloseSockets();
}

int HTTPServer::PollTimeout(Clock::time_point now) const {
    std::optional<Clock::time_point> next = waits.NextDeadline();
    if (now < acceptPausedUntil && (!next || acceptPausedUntil < *next)) next = acceptPausedUntil;
    // Only while some editor asks: an idle bridge sleeps until a request comes.
    if (const auto expiry = editorActivity.NextExpiry(); expiry && (!next || *expiry < *next)) {
        next = expiry;
    }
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
    SetSendBound(accepted.socket.get(), UNREAD_ANSWER_BOUND);
    std::scoped_lock lock(socketLock);
    // All slots taken: the connection is closed by going out of scope.
    if (const auto slot = clientSockets.Take(std::move(accepted.socket))) {
        unread[*slot].Clear();
        answerHeaders[*slot].clear();
        waits.Forget(*slot);
    }
}

void HTTPServer::ReadRequests(std::size_t slot, Buffers& buffers) {
    const std::ptrdiff_t received = ReadSome(clientSockets.Get(slot), buffers.requestBuffer).count;
    // The editor closed the connection, or it failed: either way nobody is left to answer. A
    // request it had not finished is dropped with it, and so is a request that waits: the end of
    // the stream says the editor has given it up (the editor never half-closes; it closes a
    // connection when its project stops or it quits), and its job leaves the busy list at once.
    // What that request started on the robot runs on.
    if (received <= 0) {
        FreeConnection(slot);
        return;
    }
    unread[slot].Add(std::span(buffers.requestBuffer.data(), static_cast<std::size_t>(received)));
    ServeUnread(slot, buffers);
}

void HTTPServer::ServeUnread(std::size_t slot, Buffers& buffers) {
    RequestAssembler& bytes = unread[slot];
    while (clientSockets.IsOpen(slot) && !waits.Waits(slot)) {
        const RequestAssembler::Front front = bytes.Next();
        switch (front.state) {
            case RequestAssembler::State::Partial:
                return;  // more is to come
            case RequestAssembler::State::TooBig:
                // Whatever follows could not be told apart from it: it is answered as a request
                // too big to read, and the connection ended.
                answerHeaders[slot].clear();
                waits.EditorAsked(Clock::now());
                ServePoll(slot, HTTPPacket{}, buffers);
                EndAfterAnswer(slot, buffers);
                return;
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
    const RequestSource source = CheckRequestSource(bytes, BoundPort(), addedOrigins);
    // A browser asks before a request that is not a plain GET; the answer only says what the
    // page may do, and nothing of it reaches the robot.
    if (request.methodId == HTTPPacket::METHOD_OPTIONS) {
        if (!source.allowed) {
            Refuse(slot, source, buffers);
            return;
        }
        SendAnswer(slot, PreflightAnswer(source.editorOrigin));
        return;
    }
    // The documents drive nothing and are served to anyone, as the policy is: a sandboxed
    // extension that cannot drive the robot can still tell its user why.
    if (ServeDocument(slot, request, source)) return;
    const CommandEntry* command = request.FindCommand();
    if (!command || command->role != CommandRole::Policy) {
        if (!source.allowed) {
            Refuse(slot, source, buffers);
            return;
        }
    }
    answerHeaders[slot] = CorsHeaders(source.editorOrigin);
    NoteEditor(source.editorOrigin);
    NoteAsking(source.editorOrigin.empty() ? EditorActivity::Kind::Scratch2
                                           : EditorActivity::Kind::Scratch3);
    waits.EditorAsked(Clock::now());
    const int length = command ? request.BuildPacket(buffers.packetBuffer, *command) : 0;
    if (length > 0) {
        ServeCommand(slot, std::span(buffers.packetBuffer.data(), static_cast<std::size_t>(length)),
                     *command, request, buffers);
    } else {
        ServePoll(slot, request, buffers);
    }
}

bool HTTPServer::ServeDocument(std::size_t slot, const HTTPPacket& request,
                               const RequestSource& source) {
    const std::vector<std::string>& segments = request.segments;
    // A query (a page's way of dodging caches) names the same document.
    auto withoutQuery = [](std::string_view segment) {
        return segment.substr(0, segment.find('?'));
    };
    if (segments.empty() || withoutQuery(segments.front()) != DOCUMENTS) return false;

    const bool withBody = request.methodId != HTTPPacket::METHOD_HEAD;
    const std::string helpAddress = Scratch3HelpAddress(BoundPort());
    std::string answer;
    if (segments.size() == 1 || (segments.size() == 2 && segments[1].starts_with('?'))) {
        answer = DocumentAnswer("200 OK", "text/html; charset=utf-8",
                                Scratch3HelpPage(BoundPort(), link->StreamOpen(), addedOrigins),
                                withBody);
    } else if (segments.size() == 2 && withoutQuery(segments[1]) == EXTENSION_FILE) {
        answer =
            DocumentAnswer("200 OK", "text/javascript; charset=utf-8", extensionScript, withBody);
    } else {
        answer = DocumentAnswer("404 Not Found", "text/plain; charset=utf-8",
                                "Norvane has no such page. The robot's Scratch 3 extension is " +
                                    helpAddress + "norvane.js, and " + helpAddress +
                                    " tells how to load it.\n",
                                withBody);
    }
    // Right after the status line: the rest of the headers end with Content-Length and the
    // empty line.
    answer.insert(answer.find("\r\n") + 2, CorsHeaders(source.editorOrigin));
    SendAnswer(slot, answer);
    return true;
}

void HTTPServer::Refuse(std::size_t slot, const RequestSource& source, Buffers& buffers) {
    // One line for each page, not one for each request: a page may send thirty a second. The
    // record is bounded, as a local program can name any host it likes.
    const std::string key = (source.sandboxed ? "sandboxed " : "") + source.refusedFrom;
    if (refusedSources.size() < MAX_REFUSED_SOURCES_TOLD && refusedSources.insert(key).second &&
        notice) {
        notice(RefusalLogLine(source, Scratch3HelpAddress(BoundPort())));
    }
    const int length = FormatForbiddenAnswer(buffers.answerBuffer);
    SendAnswer(slot, std::span(buffers.answerBuffer.data(), static_cast<std::size_t>(length)));
}

void HTTPServer::NoteEditor(const std::string& origin) {
    // Only the editors' own origins come here, so the record stays small.
    if (!origin.empty() && editorsTold.insert(origin).second && notice) {
        notice("A Scratch 3 editor is talking to Norvane, from " + origin + ".\r\n");
    }
}

void HTTPServer::NoteAsking(EditorActivity::Kind kind) {
    if (editorActivity.Asked(kind, Clock::now()) && editorsChanged) {
        editorsChanged(editorActivity.Asking());
    }
}

void HTTPServer::ExpireAsking() {
    if (editorActivity.Expire(Clock::now()) && editorsChanged) {
        editorsChanged(editorActivity.Asking());
    }
}

void HTTPServer::ServeCommand(std::size_t slot, std::span<const std::uint8_t> packet,
                              const CommandEntry& command, const HTTPPacket& request,
                              Buffers& buffers) {
    if (command.role == CommandRole::Policy) {
        const int length = FormatPolicyAnswer(buffers.answerBuffer);
        SendAnswer(slot, std::span(buffers.answerBuffer.data(), static_cast<std::size_t>(length)));
        return;
    }
    // A motion is answered once its move is done, a note once it has sounded, and anything
    // that comes before the link is ready once it has gone out.
    const WaitingRequests::Command toSend{command.role, packet, JobId(request, command),
                                          NoteLength(packet, command)};
    if (!waits.Send(slot, toSend, Clock::now())) SendCommandAnswer(slot);
}

void HTTPServer::ServePoll(std::size_t slot, const HTTPPacket& request, Buffers& buffers) {
    // The editor sends reset_all for the stop sign, the green flag and a project load.
    if (!request.segments.empty() && request.segments.front() == RESET_ALL) waits.StopEverything();

    const std::string busy = waits.BusyLine();
    std::span<char> tailArea(reinterpret_cast<char*>(buffers.packetBuffer.data()),
                             buffers.packetBuffer.size());
    std::string_view tail = NOT_CONNECTED_TEXT;
    bool askForFrame = false;
    if (link->StreamOpen()) {
        // This answer reports the last frame stored; the frame asked for after it serves the
        // next poll. While moves are outstanding the robot would answer only after them:
        // nothing is asked for, and the last frame is reported all the same (an answer without
        // its lines would read every sensor as 0 and end every waiting block). Whether to ask is
        // settled now, with the report: a poll that came while the version was awaited must not
        // ask once it has come, before the commands held for it, which came earlier.
        const BTZembrolitavance::SensorReading reading = link->ReadSensors();
        const int length = BuildPollReport(tailArea, reading.sensors, reading.apiVersion, busy);
        askForFrame = link->Ready() && !link->MovesOutstanding();
        tail = std::string_view(tailArea.data(), static_cast<std::size_t>(std::max(length, 0)));
    } else if (!busy.empty()) {
        // A note waits even without a robot; its block must not end before the note does.
        const int length = FormatPollTail(tailArea, NOT_CONNECTED_BODY, busy);
        tail = std::string_view(tailArea.data(), static_cast<std::size_t>(length));
    }
    const int length = FormatPollAnswer(buffers.answerBuffer, tail, answerHeaders[slot]);
    SendAnswer(slot, std::span(buffers.answerBuffer.data(), static_cast<std::size_t>(length)));
    // Asked for only once the answer has gone: a robot slow to take bytes delays the next
    // frame, never this poll.
    if (askForFrame) (void)link->RequestSensors();
}

bool HTTPServer::ServeAnsweredConnections(Buffers& buffers) {
    bool served = false;
    for (std::size_t slot = 0; slot < ClientSockets::SLOT_COUNT; ++slot) {
        if (!waits.TakeAnswered(slot)) continue;
        if (!clientSockets.IsOpen(slot) || unread[slot].Empty()) continue;
        ServeUnread(slot, buffers);
        served = true;
    }
    return served;
}

void HTTPServer::SendCommandAnswer(std::size_t slot) {
    // Room for the longest origin an editor may have beside the answer's 83 bytes.
    std::array<char, 1024> answer;
    const int length = FormatCommandAnswer(answer, answerHeaders[slot]);
    SendAnswer(slot, std::span(answer.data(), static_cast<std::size_t>(length)));
}

void HTTPServer::EndAfterAnswer(std::size_t slot, Buffers& buffers) {
    // The answer could not be sent: the connection has already been let go.
    if (!clientSockets.IsOpen(slot)) return;
    const SocketHandle client = clientSockets.Get(slot);
    // The answer goes out with the end of the stream behind it. Closing with the editor's bytes
    // still unread would reset the connection instead, and the editor could lose the answer:
    // what has arrived is read and dropped first.
    ShutdownSending(client);
    for (int read = 0; read < 16; ++read) {
        if (!ReadArrived(client, buffers.requestBuffer)) break;
    }
    FreeConnection(slot);
}

void HTTPServer::FreeConnection(std::size_t slot) {
    unread[slot].Clear();
    answerHeaders[slot].clear();
    waits.Forget(slot);
    std::scoped_lock lock(socketLock);
    clientSockets.Free(slot);
}

void HTTPServer::SendAnswer(std::size_t slot, std::span<const char> answer) {
    const SocketHandle client = clientSockets.Get(slot);
    // One send for the whole answer; more only when the system takes less than offered.
    std::size_t sent = 0;
    while (sent < answer.size()) {
        const std::ptrdiff_t taken = WriteSome(client, answer.subspan(sent));
        if (taken <= 0) {
            // What is left of this answer is dropped, and what the editor would read next could
            // no longer be told apart from it: the connection is served no further. The
            // requests it has sent behind this one are dropped with it; nobody would read their
            // answers, and they must not drive the robot.
            FreeConnection(slot);
            return;
        }
        sent += static_cast<std::size_t>(taken);
    }
}
