#include "waiting_requests.h"

#include <algorithm>
#include <utility>

#include "command_catalogue.h"

namespace {

// SetMotors 0 0: what the editor's stop sign has to mean for a moving robot.
constexpr auto MOTOR_STOP = [] {
    constexpr const CommandEntry& wheels = CommandWithRole(CommandRole::Wheels);
    std::array<std::uint8_t, FixedPacketLength(wheels)> packet{};
    packet[0] = wheels.group;
    packet[1] = wheels.opcode;
    return packet;
}();

}  // namespace

WaitingRequests::WaitingRequests(WaitingRobot& waitingRobot,
                                 std::function<void(std::size_t slot)> answerCall)
    : robot(waitingRobot), answer(std::move(answerCall)) {}

void WaitingRequests::Start(Bounds startBounds, TimePoint now) {
    bounds = startBounds;
    for (Wait& wait : waits) wait = {};
    robotAwaited.store(false);
    lastRequestAt = now;
    silenceWatched = false;
    motorsSetRunning = false;
}

void WaitingRequests::Forget(std::size_t slot) {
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

bool WaitingRequests::StartMotion(std::size_t slot, std::span<const std::uint8_t> packet,
                                  std::string jobId, TimePoint now) {
    if (!robot.Connected()) return false;
    Park(slot, Waiting::Moves, now + bounds.moveAck, std::move(jobId));
    robot.BeginMove();
    if (!robot.WritePacket(packet)) robot.TakeBackMove();
    return true;
}

void WaitingRequests::StartNote(std::size_t slot, std::chrono::milliseconds duration,
                                std::string jobId, TimePoint now) {
    Park(slot, Waiting::Note, now + duration, std::move(jobId));
}

void WaitingRequests::SetWheels(std::span<const std::uint8_t> packet) {
    if (robot.WritePacket(packet)) {
        motorsSetRunning =
            !std::equal(packet.begin(), packet.end(), MOTOR_STOP.begin(), MOTOR_STOP.end());
    }
}

void WaitingRequests::StopEverything() {
    // The motors stop before anything else is done, and at once: the robot may be heading for
    // the edge of the table.
    if (robot.Connected()) (void)robot.WritePacket(MOTOR_STOP);
    motorsSetRunning = false;
    // The robot was told to stop: an acknowledgement of a stopped move that never comes must
    // not hold the next move for the whole bound.
    robot.GiveUpMoves();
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
    // Before anything goes to the robot, so that no news of it can come unannounced.
    if (waiting == Waiting::Moves || waiting == Waiting::Frame) robotAwaited.store(true);
}

void WaitingRequests::Answer(std::size_t slot) {
    Wait& wait = waits[slot];
    wait.waiting = Waiting::Nothing;
    wait.jobId.clear();
    wait.answeredWhileWaiting = true;
    answer(slot);
}

void WaitingRequests::FinishDueWaits(TimePoint now) {
    bool frameAsked = false;
    bool frameRequested = false;
    bool robotStillAwaited = false;
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        Wait& wait = waits[slot];
        switch (wait.waiting) {
            case Waiting::Nothing:
                break;
            case Waiting::Note:
                if (now >= wait.deadline) Answer(slot);
                break;
            case Waiting::Moves:
                if (!robot.Connected()) {
                    Answer(slot);
                    break;
                }
                if (robot.MovesOutstanding()) {
                    if (now < wait.deadline) {
                        robotStillAwaited = true;
                        break;
                    }
                    // The bound has passed: the acknowledgement is taken as lost. Left counted,
                    // it would make every later move wait the whole bound again.
                    robot.GiveUpMoves();
                }
                // One frame, asked for once, shows where the moves done now left the robot, so
                // that the editor's next poll reports it.
                if (!frameAsked) {
                    frameRequested = robot.RequestFreshFrame();
                    frameAsked = true;
                }
                if (!frameRequested) {
                    Answer(slot);
                    break;
                }
                wait.waiting = Waiting::Frame;
                wait.deadline = now + FRESH_FRAME_BOUND;
                robotStillAwaited = true;
                break;
            case Waiting::Frame:
                if (robot.SensorsFresh() || !robot.Connected() || now >= wait.deadline) {
                    Answer(slot);
                } else {
                    robotStillAwaited = true;
                }
                break;
        }
    }
    robotAwaited.store(robotStillAwaited);
}

bool WaitingRequests::MotorsMayRun() const {
    if (motorsSetRunning || robot.MovesOutstanding()) return true;
    return std::any_of(waits.begin(), waits.end(),
                       [](const Wait& wait) { return wait.waiting == Waiting::Moves; });
}

std::optional<WaitingRequests::TimePoint> WaitingRequests::EditorSilenceDeadline() const {
    if (!silenceWatched || !robot.Connected() || !MotorsMayRun()) return std::nullopt;
    return lastRequestAt + bounds.editorSilence;
}

bool WaitingRequests::StopMotorsOfASilentEditor(TimePoint now) {
    const auto deadline = EditorSilenceDeadline();
    if (!deadline || now < *deadline) return false;
    // The editor polls many times a second while it is open: this long a silence means it was
    // closed, crashed or lost its project, and nobody is left to stop the robot. Once only,
    // until an editor asks again.
    silenceWatched = false;
    motorsSetRunning = false;
    (void)robot.WritePacket(MOTOR_STOP);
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
