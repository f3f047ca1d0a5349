#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command_catalogue.h"
#include "connection_slots.h"
#include "waiting_robot.h"

// The editor's requests that cannot be answered at once, one per connection slot: a motion
// until the robot has acknowledged it (and, the last of the moves, stored a fresh frame), a
// note for its length, and any command that comes while the link is not ready yet. It keeps
// the one record of the motions written to the robot and not yet acknowledged, and matches the
// robot's acknowledgements to them. It also keeps the robot safe from an editor that has gone:
// it stops the motors when none has asked anything for a while, and on reset_all. The time is
// always the caller's, so that its tests step it instead of sleeping; it does no I/O but
// through the robot and the answer call.
class WaitingRequests {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    static constexpr std::size_t SLOT_COUNT = CONNECTION_SLOTS;
    // How long a motion whose moves are done waits for the frame that shows where they left the
    // robot.
    static constexpr std::chrono::milliseconds FRESH_FRAME_BOUND{200};

    struct Bounds {
        // How long a motion waits for the robot's acknowledgement before it is answered all
        // the same and the acknowledgement is taken as lost; also how long a command is held
        // for a link that does not become ready.
        std::chrono::milliseconds moveAck{30000};
        // How long no editor may ask anything while the robot's motors run.
        std::chrono::milliseconds editorSilence{3000};
    };

    // `answer` sends the command answer of the request waiting on a slot; `givenUp` hears of
    // a motion answered at its bound without the robot's acknowledgement, by its block's name.
    explicit WaitingRequests(std::function<void(std::size_t slot)> answer,
                             std::function<void(const std::string& block)> givenUp = {});

    // Nothing waits, and the motors are taken as stopped. Before anything else; the robot
    // outlives every later call.
    void Start(WaitingRobot& robot, Bounds bounds, TimePoint now);
    // The slot's connection has gone, or a new one has taken it: its wait ends unanswered.
    void Forget(std::size_t slot);

    // While a slot's request waits, its connection's later requests wait behind it.
    [[nodiscard]] bool Waits(std::size_t slot) const;
    // Whether the slot's waiting request has been answered since this was last asked: the
    // requests behind it are due.
    [[nodiscard]] bool TakeAnswered(std::size_t slot);
    // Whether the robot's news (a move done, a frame stored, the link ready or gone) can end a
    // wait.
    // Read on any thread.
    [[nodiscard]] bool RobotAwaited() const { return awaited.load() != 0; }
    // Whether this news of the robot's can end a wait: the server is woken for that only.
    // Read on any thread.
    [[nodiscard]] bool Awaits(RobotNews news) const { return (awaited.load() & news) != 0; }

    // An editor asked something (a refused web page does not count).
    void EditorAsked(TimePoint now);

    // A command for the robot, as the server translated it.
    struct Command {
        CommandRole role = CommandRole::Plain;  // Motion, Wheels, Note or Plain
        std::span<const std::uint8_t> packet{};
        std::string jobId{};                      // the editor's job id; empty when it has none
        std::chrono::milliseconds noteLength{0};  // a note's
        std::string block{};  // how the log names a motion's block ("Forwards 100")
    };
    // Writes the command to the robot. While the link is connected but not ready (its version
    // is not settled), the command is held instead, with the connection's later requests, and
    // goes out in arrival order once it is ready. true when the answer waits: a motion for its
    // acknowledgement, a note for its length, anything held; false when the caller answers now
    // (a motion then when no robot is connected: nothing was counted or written).
    [[nodiscard]] bool Send(std::size_t slot, const Command& command, TimePoint now);
    // The editor's stop sign (reset_all): the motors stop (once the link is ready, when it is
    // not yet) and every waiting request is answered; those held for the link are dropped.
    void StopEverything();
    // Answers the waits whose condition or bound has come, in slot order.
    void FinishDueWaits(TimePoint now);
    // Stops the motors when the editor has been silent too long while they may run; true when
    // it did (once, until an editor asks again).
    [[nodiscard]] bool StopMotorsOfASilentEditor(TimePoint now);
    // The earliest moment at which a wait or the silence stop is due; none when nothing is.
    [[nodiscard]] std::optional<TimePoint> NextDeadline() const;
    // The poll report's line of the editor's job ids still waiting ("_busy 4 5\n"), or "".
    [[nodiscard]] std::string BusyLine() const;
    // Motions written to the robot and not acknowledged yet (nor given up).
    [[nodiscard]] std::size_t PendingMoves() const { return pendingMoves.size(); }
    // Whether the robot's motors may be running: set running by the last SetMotors, or moving
    // for a motion not acknowledged yet. Read on any thread; it turns true before the packet
    // that starts them is written, so that whoever holds the link's other writers and then
    // reads it knows whether a stop is owed.
    [[nodiscard]] bool MotorsMayRun() const { return motorsMayRun.load(); }

  private:
    // What a slot's request waits for before its answer can go.
    enum class Waiting {
        Nothing,
        Link,          // any command while the link is not ready: the link's readiness
        Moves,         // a motion: its acknowledgement, or the acknowledgement bound
        Acknowledged,  // a motion whose move is done, for the rest of the pass that found it
        Frame,         // a motion whose moves are done: the fresh sensor frame, or its bound
        Note,          // a note: its duration
    };
    struct Wait {
        Waiting waiting = Waiting::Nothing;
        TimePoint deadline;
        std::string jobId;  // the editor's id of the waiting request; empty when it has none
        bool answeredWhileWaiting = false;
        // A command held for the link, and its place in the order of arrival.
        CommandRole role = CommandRole::Plain;
        std::vector<std::uint8_t> packet;
        std::chrono::milliseconds noteLength{0};
        std::uint64_t arrival = 0;
    };
    // A motion written to the robot and not yet acknowledged, in the order of writing; the
    // robot acknowledges in that order.
    struct InFlight {
        std::optional<std::size_t> slot;  // none once its connection has gone
        TimePoint deadline;
        std::string block;
    };

    // The robot's news that can end a wait of this kind.
    [[nodiscard]] static std::uint8_t NewsEnding(Waiting waiting);
    // The ready link's part of Send.
    [[nodiscard]] bool Dispatch(std::size_t slot, const Command& command, TimePoint now);
    void StartMotion(std::size_t slot, const Command& command, TimePoint now);
    void SetWheels(std::span<const std::uint8_t> packet);
    void Hold(std::size_t slot, const Command& command, TimePoint now);
    [[nodiscard]] bool Holding() const;
    // Sends what was held for the link, in arrival order.
    void SendHeld(TimePoint now);
    // Marks the motions that the acknowledgements received since the last pass have ended,
    // and gives up those whose bound has passed.
    void SettleMoves(TimePoint now);
    void MoveDone(const InFlight& motion);
    void Park(std::size_t slot, Waiting waiting, TimePoint deadline, std::string jobId);
    void Answer(std::size_t slot);
    // Whether the motors may run, as this thread knows it; published by Publish.
    [[nodiscard]] bool MotorsRunning() const;
    void Publish() { motorsMayRun.store(MotorsRunning()); }
    [[nodiscard]] std::optional<TimePoint> EditorSilenceDeadline() const;

    WaitingRobot* robot = nullptr;
    std::function<void(std::size_t)> answer;
    std::function<void(const std::string&)> givenUp;
    Bounds bounds;
    std::array<Wait, SLOT_COUNT> waits;
    std::deque<InFlight> pendingMoves;
    // Of the robot's acknowledgements, those matched to motions (or that came while none was
    // out, and so belong to none).
    std::uint64_t acknowledgementsSeen = 0;
    std::uint64_t arrivals = 0;            // commands held for the link so far
    bool stopOwed = false;                 // a stop sign came while the link was not ready
    std::atomic<std::uint8_t> awaited{0};  // the RobotNews that can end a wait
    TimePoint lastRequestAt;
    bool silenceWatched = false;    // a request has come since the motors were last stopped
    bool motorsSetRunning = false;  // the last SetMotors the robot got had a speed
    std::atomic<bool> motorsMayRun{false};
};
