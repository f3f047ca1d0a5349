#include "waiting_requests.h"

#include <algorithm>
#include <utility>

std::uint8_t WaitingRequests::NewsEnding(Waiting waiting) {
    switch (waiting) {
        case Waiting::Link:
            return NEWS_LINK;
        case Waiting::Moves:
        case Waiting::Acknowledged:
            return NEWS_ACKNOWLEDGEMENT | NEWS_LINK;
        case Waiting::Frame:
            return NEWS_FRAME | NEWS_LINK;
        case Waiting::Nothing:
        case Waiting::Note:
            break;
    }
    return 0;
}

WaitingRequests::WaitingRequests(std::function<void(std::size_t slot)> answerCall,
                                 std::function<void(const std::string& block)> givenUpCall)
    : answer(std::move(answerCall)), givenUp(std::move(givenUpCall)) {}

void WaitingRequests::Start(WaitingRobot& waitingRobot, Bounds startBounds, TimePoint now) {
    robot = &waitingRobot;
    bounds = startBounds;
    for (Wait& wait : waits) wait = {};
    pendingMoves.clear();
    acknowledgementsSeen = robot->AcknowledgementsReceived();
    stopOwed = false;
    awaited.store(0);
    lastRequestAt = now;
    silenceWatched = false;
    motorsSetRunning = false;
    Publish();
}

void WaitingRequests::Forget(std::size_t slot) {
    // A motion the robot has still keeps its place in the order of acknowledgements: its own
    // must not end the next one.
    for (InFlight& motion : pendingMoves) {
        if (motion.slot == slot) motion.slot.reset();
    }
    waits[slot] = {};
}

bool WaitingRequests::Waits(std::size_t slot) const {
    return waits[slot].waiting != Waiting::Nothing;
}

bool WaitingRequests::TakeAnswered(std::size_t slot) {
    return std::exchange(waits[slot].answeredWhileWaiting, false);
}

void WaitingRequests::EditorAsked(TimePoint now) {
    lastRequestAt = now;
    silenceWatched = true;
}

bool WaitingRequests::Send(std::size_t slot, const Command& command, TimePoint now) {
    // Anything held already goes first, even when the link has become ready since.
    if (robot->Connected() && (!robot->Ready() || Holding())) {
        Hold(slot, command, now);
        return true;
    }
    const bool waiting = Dispatch(slot, command, now);
    Publish();
    return waiting;
}

bool WaitingRequests::Dispatch(std::size_t slot, const Command& command, TimePoint now) {
    switch (command.role) {
        case CommandRole::Motion:
            // Without a robot no acknowledgement can come, so such a move is not counted at
            // all and is answered at once.
            if (!robot->Connected()) return false;
            StartMotion(slot, command, now);
            return true;
        case CommandRole::Wheels:
            SetWheels(command.packet);
            return false;
        case CommandRole::Note:
            // Sounds for its length whether or not its packet reached a robot.
            (void)robot->WritePacket(command.packet);
            Park(slot, Waiting::Note, now + command.noteLength, command.jobId);
            return true;
        case CommandRole::Plain:
        case CommandRole::Policy:
            break;
    }
    (void)robot->WritePacket(command.packet);
    return false;
}

void WaitingRequests::StartMotion(std::size_t slot, const Command& command, TimePoint now) {
    Park(slot, Waiting::Moves, now + bounds.moveAck, command.jobId);
    // Acknowledgements that came while no motion of ours was out belong to none of them. Read
    // before the packet goes, since the motion's own may come back at once.
    if (pendingMoves.empty()) acknowledgementsSeen = robot->AcknowledgementsReceived();
    motorsMayRun.store(true);
    if (!robot->WritePacket(command.packet)) {
        // No acknowledgement will come for it: it is done as far as the robot goes.
        waits[slot].waiting = Waiting::Acknowledged;
        return;
    }
    pendingMoves.push_back({slot, now + bounds.moveAck, command.block});
}

void WaitingRequests::SetWheels(std::span<const std::uint8_t> packet) {
    const bool stop =
        std::equal(packet.begin(), packet.end(), MOTOR_STOP.begin(), MOTOR_STOP.end());
    if (!stop) motorsMayRun.store(true);
    if (robot->WritePacket(packet)) motorsSetRunning = !stop;
}

void WaitingRequests::Hold(std::size_t slot, const Command& command, TimePoint now) {
    Park(slot, Waiting::Link, now + bounds.moveAck, command.jobId);
    Wait& wait = waits[slot];
    wait.role = command.role;
    wait.packet.assign(command.packet.begin(), command.packet.end());
    wait.noteLength = command.noteLength;
    wait.arrival = arrivals++;
}

bool WaitingRequests::Holding() const {
    return stopOwed || std::any_of(waits.begin(), waits.end(),
                                   [](const Wait& wait) { return wait.waiting == Waiting::Link; });
}

void WaitingRequests::SendHeld(TimePoint now) {
    if (std::exchange(stopOwed, false)) (void)robot->WritePacket(MOTOR_STOP);
    for (;;) {
        Wait* oldest = nullptr;
        for (Wait& wait : waits) {
            if (wait.waiting == Waiting::Link && (!oldest || wait.arrival < oldest->arrival)) {
                oldest = &wait;
            }
        }
        if (!oldest) return;
        const auto slot = static_cast<std::size_t>(oldest - waits.data());
        const std::vector<std::uint8_t> packet = std::move(oldest->packet);
        oldest->packet.clear();
        const Command command{oldest->role, packet, std::move(oldest->jobId), oldest->noteLength};
        oldest->waiting = Waiting::Nothing;
        if (!Dispatch(slot, command, now)) Answer(slot);
    }
}

void WaitingRequests::StopEverything() {
    // The motors stop before anything else is done, and at once: the robot may be heading for
    // the edge of the table. A link that is not ready yet gets the stop first once it is.
    // A stop the link refuses (it is being let go, and holds every write but its own last
    // packet) leaves the motors counted as running, so that letting go still stops them.
    if (robot->Ready()) {
        if (robot->WritePacket(MOTOR_STOP)) motorsSetRunning = false;
    } else {
        if (robot->Connected()) stopOwed = true;
        motorsSetRunning = false;
    }
    // The robot was told to stop: an acknowledgement of a stopped move that never comes must
    // not hold the next move for the whole bound.
    pendingMoves.clear();
    acknowledgementsSeen = robot->AcknowledgementsReceived();
    Publish();
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        if (Waits(slot)) Answer(slot);
    }
}

void WaitingRequests::Park(std::size_t slot, Waiting waiting, TimePoint deadline,
                           std::string jobId) {
    Wait& wait = waits[slot];
    wait.waiting = waiting;
    wait.deadline = deadline;
    wait.jobId = std::move(jobId);
    // Before anything goes to the robot or the link's readiness is tested again, so that no
    // news of it can come unannounced.
    awaited.fetch_or(NewsEnding(waiting));
}

void WaitingRequests::Answer(std::size_t slot) {
    Wait& wait = waits[slot];
    wait.waiting = Waiting::Nothing;
    wait.jobId.clear();
    wait.packet.clear();
    wait.answeredWhileWaiting = true;
    answer(slot);
}

void WaitingRequests::MoveDone(const InFlight& motion) {
    if (motion.slot && waits[*motion.slot].waiting == Waiting::Moves) {
        waits[*motion.slot].waiting = Waiting::Acknowledged;
    }
}

void WaitingRequests::SettleMoves(TimePoint now) {
    for (;;) {
        // Each acknowledgement ends the oldest motion still out.
        const std::uint64_t received = robot->AcknowledgementsReceived();
        while (acknowledgementsSeen < received && !pendingMoves.empty()) {
            MoveDone(pendingMoves.front());
            pendingMoves.pop_front();
            ++acknowledgementsSeen;
        }
        if (pendingMoves.empty()) {
            acknowledgementsSeen = received;
            return;
        }
        if (now < pendingMoves.front().deadline) return;
        // The oldest motion's bound has passed: its acknowledgement is taken as lost, and that
        // motion alone is given up. Left counted, it would hold the polls' frames for good.
        // An acknowledgement that came meanwhile may be its own: it is matched first.
        if (robot->AcknowledgementsReceived() != received) continue;
        const InFlight lost = std::move(pendingMoves.front());
        pendingMoves.pop_front();
        MoveDone(lost);
        if (givenUp) givenUp(lost.block);
    }
}

void WaitingRequests::FinishDueWaits(TimePoint now) {
    const bool connected = robot->Connected();
    if (!connected) {
        // Nothing held can reach the robot now, and nothing written can be acknowledged.
        stopOwed = false;
        pendingMoves.clear();
    } else if (robot->Ready() && Holding()) {
        SendHeld(now);
    }
    if (connected) SettleMoves(now);
    // Before any answer goes: whoever got it may ask at once.
    Publish();

    bool frameAsked = false;
    bool frameRequested = false;
    std::uint8_t stillAwaited = 0;
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        Wait& wait = waits[slot];
        switch (wait.waiting) {
            case Waiting::Nothing:
                break;
            case Waiting::Note:
                if (now >= wait.deadline) Answer(slot);
                break;
            case Waiting::Link:
            case Waiting::Moves:
                if (!connected || now >= wait.deadline) {
                    Answer(slot);
                } else {
                    stillAwaited |= NewsEnding(wait.waiting);
                }
                break;
            case Waiting::Acknowledged:
                // A later move is under way: a frame now would show nothing that lasts, and a
                // robot that does one thing at a time would send it only after that move.
                if (!pendingMoves.empty()) {
                    Answer(slot);
                    break;
                }
                // One frame, asked for once, shows where the moves done now left the robot, so
                // that the editor's next poll reports it.
                if (!frameAsked) {
                    awaited.fetch_or(NewsEnding(Waiting::Frame));
                    frameRequested = robot->RequestFreshFrame();
                    frameAsked = true;
                }
                if (!frameRequested) {
                    Answer(slot);
                    break;
                }
                wait.waiting = Waiting::Frame;
                wait.deadline = now + FRESH_FRAME_BOUND;
                stillAwaited |= NewsEnding(Waiting::Frame);
                break;
            case Waiting::Frame:
                if (robot->SensorsFresh() || !robot->Connected() || now >= wait.deadline) {
                    Answer(slot);
                } else {
                    stillAwaited |= NewsEnding(Waiting::Frame);
                }
                break;
        }
    }
    awaited.store(stillAwaited);
}

bool WaitingRequests::MotorsRunning() const {
    return motorsSetRunning || !pendingMoves.empty();
}

std::optional<WaitingRequests::TimePoint> WaitingRequests::EditorSilenceDeadline() const {
    // Nothing goes to a robot that is not ready; nothing that would run its motors has either.
    if (!silenceWatched || !robot->Ready() || !MotorsRunning()) return std::nullopt;
    return lastRequestAt + bounds.editorSilence;
}

bool WaitingRequests::StopMotorsOfASilentEditor(TimePoint now) {
    const auto deadline = EditorSilenceDeadline();
    if (!deadline || now < *deadline) return false;
    // The editor polls many times a second while it is open: this long a silence means it was
    // closed, crashed or lost its project, and nobody is left to stop the robot. Once only,
    // until an editor asks again.
    silenceWatched = false;
    if (robot->WritePacket(MOTOR_STOP)) motorsSetRunning = false;
    Publish();
    return true;
}

std::optional<WaitingRequests::TimePoint> WaitingRequests::NextDeadline() const {
    std::optional<TimePoint> next = EditorSilenceDeadline();
    for (const Wait& wait : waits) {
        if (wait.waiting != Waiting::Nothing && (!next || wait.deadline < *next)) {
            next = wait.deadline;
        }
    }
    return next;
}

std::string WaitingRequests::BusyLine() const {
    std::string line;
    for (const Wait& wait : waits) {
        if (wait.waiting == Waiting::Nothing || wait.jobId.empty()) continue;
        line += line.empty() ? "_busy " : " ";
        line += wait.jobId;
    }
    if (!line.empty()) line += '\n';
    return line;
}
