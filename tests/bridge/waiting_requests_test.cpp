#include "waiting_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Packet = std::vector<std::uint8_t>;
using TimePoint = WaitingRequests::TimePoint;

const Packet SENSOR_REQUEST{0x00, 0x1C};
const Packet MOTOR_STOP{0x00, 0x05, 0x00, 0x00, 0x00, 0x00};
const Packet MOTORS_RUNNING{0x00, 0x05, 0x32, 0x00, 0xCE, 0xFF};
const Packet FORWARDS{0x00, 0x09, 0x64, 0x00};
const Packet LEFT{0x00, 0x0B, 0x5A, 0x00};
const Packet LED_ON{0x00, 0x01, 0x02};
const Packet NOTE{0x00, 0x1D, 0xB8, 0x01, 0xF4, 0x01};

// The link as the test scripts it: the robot's acknowledgements and frames are the test's
// assignments, and every packet that would reach the robot is kept.
class ScriptedRobot : public WaitingRobot {
  public:
    [[nodiscard]] bool Connected() const override { return connected; }
    [[nodiscard]] bool Ready() const override { return connected && !versionAwaited; }
    bool WritePacket(std::span<const std::uint8_t> packet) override {
        if (!connected || writesFail) return false;
        written.emplace_back(packet.begin(), packet.end());
        return true;
    }
    [[nodiscard]] std::uint64_t AcknowledgementsReceived() const override {
        const std::uint64_t count = acknowledged;
        // An acknowledgement that lands just after this look.
        if (afterLook) std::exchange(afterLook, nullptr)();
        return count;
    }
    bool RequestFreshFrame() override {
        sensorsFresh = false;
        return Ready() && WritePacket(SENSOR_REQUEST);
    }
    [[nodiscard]] bool SensorsFresh() const override { return sensorsFresh; }

    // The robot's next acknowledgement, as the link counts it: every one, whether or not a
    // motion is out.
    void Acknowledge() { ++acknowledged; }

    bool connected = true;
    bool writesFail = false;
    bool versionAwaited = false;
    std::uint64_t acknowledged = 0;
    bool sensorsFresh = true;
    std::vector<Packet> written;
    mutable std::function<void()> afterLook;
};

using Command = WaitingRequests::Command;

Command Motion(std::string jobId = "", const Packet& packet = FORWARDS) {
    return {CommandRole::Motion, packet, std::move(jobId)};
}
Command Note(std::chrono::milliseconds length, std::string jobId = "") {
    return {CommandRole::Note, NOTE, std::move(jobId), length};
}
Command Wheels(const Packet& packet) {
    return {CommandRole::Wheels, packet};
}
Command Plain(const Packet& packet) {
    return {CommandRole::Plain, packet};
}

class WaitingRequestsTest : public testing::Test {
  protected:
    void SetUp() override { waits.Start(robot, {30s, 3s}, start); }

    [[nodiscard]] TimePoint At(std::chrono::milliseconds offset) const { return start + offset; }
    // The waits as the server's loop finishes them after each pass, at `offset`.
    std::vector<std::size_t> FinishAt(std::chrono::milliseconds offset) {
        answered.clear();
        waits.FinishDueWaits(At(offset));
        return answered;
    }

    // Runs the server's loop with nothing but the clock moving: each pass comes at the next
    // deadline, as the server's poll times out then. When the first answer went, from start.
    std::optional<std::chrono::milliseconds> AnsweredAt() {
        TimePoint now = start;
        for (int pass = 0; pass < 10; ++pass) {
            answered.clear();
            waits.FinishDueWaits(now);
            if (!answered.empty()) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
            }
            const auto next = waits.NextDeadline();
            if (!next) return std::nullopt;
            now = std::max(now, *next);
        }
        return std::nullopt;
    }

    const TimePoint start = TimePoint{} + 1h;
    ScriptedRobot robot;
    std::vector<std::size_t> answered;
    WaitingRequests waits{[this](std::size_t slot) { answered.push_back(slot); }};
};

using Slots = std::vector<std::size_t>;
using Packets = std::vector<Packet>;

TEST_F(WaitingRequestsTest, MotionIsAnsweredAfterItsAcknowledgementAndAFreshFrame) {
    ASSERT_TRUE(waits.Send(3, Motion("7"), At(0ms)));
    EXPECT_EQ(robot.written, Packets{FORWARDS});
    EXPECT_EQ(waits.PendingMoves(), 1);
    EXPECT_TRUE(waits.Waits(3));
    EXPECT_TRUE(waits.RobotAwaited()) << "the robot's news must wake the server";
    EXPECT_TRUE(waits.Awaits(NEWS_ACKNOWLEDGEMENT) && waits.Awaits(NEWS_LINK));
    EXPECT_FALSE(waits.Awaits(NEWS_FRAME)) << "a frame cannot end a move: no need to wake";
    EXPECT_EQ(waits.BusyLine(), "_busy 7\n");

    EXPECT_EQ(FinishAt(10ms), Slots{});
    EXPECT_EQ(robot.written.size(), 1u) << "no frame is asked for while the move is outstanding";

    robot.Acknowledge();
    EXPECT_EQ(FinishAt(20ms), Slots{});
    EXPECT_EQ(robot.written, (Packets{FORWARDS, SENSOR_REQUEST}));
    EXPECT_TRUE(waits.Awaits(NEWS_FRAME) && waits.Awaits(NEWS_LINK));
    EXPECT_FALSE(waits.Awaits(NEWS_ACKNOWLEDGEMENT));
    EXPECT_EQ(waits.BusyLine(), "_busy 7\n") << "the block goes on until the answer";
    EXPECT_EQ(waits.NextDeadline(), At(20ms) + WaitingRequests::FRESH_FRAME_BOUND);

    robot.sensorsFresh = true;
    EXPECT_EQ(FinishAt(30ms), Slots{3});
    EXPECT_FALSE(waits.Waits(3));
    EXPECT_FALSE(waits.RobotAwaited());
    EXPECT_EQ(waits.BusyLine(), "");
    EXPECT_TRUE(waits.TakeAnswered(3));
    EXPECT_FALSE(waits.TakeAnswered(3)) << "the requests behind it are due once";
    EXPECT_EQ(robot.written.size(), 2u);
}

// How a motion's wait ends when the robot does not answer as it should.
TEST_F(WaitingRequestsTest, MotionWaitsEndWhenTheRobotFails) {
    struct Row {
        const char* label;
        std::function<void(ScriptedRobot&)> before;  // before the motion is written
        std::function<void(ScriptedRobot&)> after;
        std::chrono::milliseconds answeredAt;
        Packets written;
    };
    const auto nothing = [](ScriptedRobot&) {};
    const Row rows[] = {
        {"the acknowledgement is lost: given up at its bound, then the frame's",
         nothing,
         nothing,
         30s + WaitingRequests::FRESH_FRAME_BOUND,
         {FORWARDS, SENSOR_REQUEST}},
        {"acknowledged, but the frame never comes",
         nothing,
         [](ScriptedRobot& r) { r.Acknowledge(); },
         WaitingRequests::FRESH_FRAME_BOUND,
         {FORWARDS, SENSOR_REQUEST}},
        {"the robot is lost: the link lets go of its moves",
         nothing,
         [](ScriptedRobot& r) { r.connected = false; },
         0ms,
         {FORWARDS}},
        {"no frame can be asked for while the version is awaited again",
         nothing,
         [](ScriptedRobot& r) {
             r.Acknowledge();
             r.versionAwaited = true;
         },
         0ms,
         {FORWARDS}},
        {"the packet could not be written",
         [](ScriptedRobot& r) { r.writesFail = true; },
         nothing,
         0ms,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        robot = ScriptedRobot{};
        waits.Start(robot, {30s, 3s}, start);
        row.before(robot);
        ASSERT_TRUE(waits.Send(0, Motion(), At(0ms)));
        row.after(robot);
        EXPECT_EQ(AnsweredAt(), row.answeredAt);
        EXPECT_EQ(waits.PendingMoves(), 0) << "a lost acknowledgement must not hold the next move";
        EXPECT_EQ(robot.written, row.written);
        EXPECT_FALSE(waits.RobotAwaited());
    }
}

TEST_F(WaitingRequestsTest, WithoutARobotAMotionIsNeitherCountedNorWritten) {
    robot.connected = false;
    EXPECT_FALSE(waits.Send(0, Motion("7"), At(0ms)));
    EXPECT_FALSE(waits.Waits(0));
    EXPECT_EQ(waits.PendingMoves(), 0);
    EXPECT_TRUE(robot.written.empty());
    EXPECT_EQ(waits.BusyLine(), "");
}

// The robot acknowledges its moves in the order they were written: each acknowledgement ends
// the oldest motion still out, not every motion once the last is done. Regression: the first
// of two scripts' moves was answered only with the second, and polls listed both until then.
TEST_F(WaitingRequestsTest, EachAcknowledgementEndsTheOldestMotion) {
    ASSERT_TRUE(waits.Send(4, Motion("11"), At(0ms)));
    ASSERT_TRUE(waits.Send(2, Motion("12", LEFT), At(150ms)));
    EXPECT_EQ(waits.PendingMoves(), 2);
    EXPECT_EQ(FinishAt(500ms), Slots{});

    robot.Acknowledge();
    // The later move is under way: the first is answered at once, without a frame.
    EXPECT_EQ(FinishAt(1000ms), Slots{4});
    EXPECT_EQ(waits.BusyLine(), "_busy 12\n");
    EXPECT_EQ(robot.written, (Packets{FORWARDS, LEFT}));
    EXPECT_TRUE(waits.RobotAwaited());

    robot.Acknowledge();
    EXPECT_EQ(FinishAt(2000ms), Slots{});
    EXPECT_EQ(robot.written, (Packets{FORWARDS, LEFT, SENSOR_REQUEST}));
    robot.sensorsFresh = true;
    EXPECT_EQ(FinishAt(2010ms), Slots{2});
    EXPECT_EQ(waits.BusyLine(), "");
}

// The moves of several connections are done together: one frame shows where they left the
// robot, and every one of them waits for it.
TEST_F(WaitingRequestsTest, MotionsDoneTogetherShareOneFrame) {
    ASSERT_TRUE(waits.Send(4, Motion("1"), At(0ms)));
    ASSERT_TRUE(waits.Send(2, Motion("2"), At(5ms)));
    robot.Acknowledge();
    robot.Acknowledge();
    EXPECT_EQ(FinishAt(20ms), Slots{});
    EXPECT_EQ(robot.written, (Packets{FORWARDS, FORWARDS, SENSOR_REQUEST}));
    robot.sensorsFresh = true;
    EXPECT_EQ(FinishAt(30ms), (Slots{2, 4})) << "answered in slot order";
}

// Regression: when one motion's bound passed, every outstanding move was given up, and a later
// motion the robot had not even started was answered at once.
TEST_F(WaitingRequestsTest, AMotionsBoundGivesUpThatMotionOnly) {
    struct Row {
        const char* label;
        std::function<void(ScriptedRobot&)> atTheBound;  // just as the first bound is looked at
    };
    const Row rows[] = {
        {"the first acknowledgement is lost", [](ScriptedRobot&) {}},
        // Matched to the first motion, not taken from the second's count.
        {"the first acknowledgement comes as its bound passes",
         [](ScriptedRobot& r) { r.afterLook = [&r] { r.Acknowledge(); }; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        robot = ScriptedRobot{};
        waits.Start(robot, {30s, 3s}, start);
        ASSERT_TRUE(waits.Send(1, Motion("4"), At(0ms)));
        ASSERT_TRUE(waits.Send(2, Motion("5"), At(10s)));
        row.atTheBound(robot);
        EXPECT_EQ(FinishAt(30s), Slots{1});
        EXPECT_EQ(waits.PendingMoves(), 1) << "the second move is still the robot's";
        EXPECT_EQ(waits.BusyLine(), "_busy 5\n");
        EXPECT_EQ(waits.NextDeadline(), At(40s));
        EXPECT_EQ(robot.written, (Packets{FORWARDS, FORWARDS})) << "no frame during a move";

        robot.Acknowledge();
        EXPECT_EQ(FinishAt(31s), Slots{});
        robot.sensorsFresh = true;
        EXPECT_EQ(FinishAt(31s), Slots{2});
        EXPECT_EQ(waits.PendingMoves(), 0);
    }
}

// A connection that goes while its motion is out leaves the motion's place in the order: its
// acknowledgement must not end the motion behind it.
TEST_F(WaitingRequestsTest, AMotionWhoseConnectionWentKeepsItsPlace) {
    ASSERT_TRUE(waits.Send(1, Motion("4"), At(0ms)));
    ASSERT_TRUE(waits.Send(2, Motion("5"), At(10ms)));
    waits.Forget(1);
    EXPECT_EQ(waits.BusyLine(), "_busy 5\n");
    robot.Acknowledge();
    EXPECT_EQ(FinishAt(1s), Slots{});
    EXPECT_FALSE(waits.TakeAnswered(1)) << "nobody is left to answer";
    EXPECT_TRUE(waits.Waits(2));
    robot.Acknowledge();
    (void)FinishAt(2s);
    robot.sensorsFresh = true;
    EXPECT_EQ(FinishAt(2s), Slots{2});
}

// Until the robot's version is settled nothing may reach it: the version request must be the
// first thing it gets, or an acknowledgement could be taken for the version. Regression: a
// motion went out during the version wait, its acknowledgement was read as version 0, and its
// answer waited the whole acknowledgement bound.
TEST_F(WaitingRequestsTest, CommandsWaitForTheLinkAndGoOutInArrivalOrder) {
    robot.versionAwaited = true;
    ASSERT_TRUE(waits.Send(5, Motion("3"), At(0ms)));
    ASSERT_TRUE(waits.Send(1, Plain(LED_ON), At(10ms)));
    ASSERT_TRUE(waits.Send(3, Note(500ms, "8"), At(20ms)));
    ASSERT_TRUE(waits.Send(0, Wheels(MOTORS_RUNNING), At(30ms)));
    for (const std::size_t slot : {0, 1, 3, 5}) EXPECT_TRUE(waits.Waits(slot)) << slot;
    EXPECT_EQ(waits.BusyLine(), "_busy 8 3\n");
    EXPECT_EQ(FinishAt(100ms), Slots{});
    EXPECT_TRUE(robot.written.empty());
    EXPECT_EQ(waits.PendingMoves(), 0) << "a move not written is not counted";
    EXPECT_TRUE(waits.RobotAwaited()) << "the link's readiness must wake the server";
    EXPECT_EQ(waits.NextDeadline(), At(30s)) << "held no longer than a motion's bound";

    robot.versionAwaited = false;
    // Ready now, but what is held goes first.
    ASSERT_TRUE(waits.Send(7, Plain(LED_ON), At(199ms)));
    EXPECT_TRUE(robot.written.empty());
    EXPECT_EQ(FinishAt(200ms), (Slots{1, 0, 7}));
    EXPECT_EQ(robot.written, (Packets{FORWARDS, LED_ON, NOTE, MOTORS_RUNNING, LED_ON}));
    EXPECT_EQ(waits.PendingMoves(), 1);
    EXPECT_EQ(waits.BusyLine(), "_busy 8 3\n");
    EXPECT_EQ(waits.NextDeadline(), At(700ms)) << "the note's length from when it went out";
    EXPECT_EQ(FinishAt(700ms), Slots{3});

    // Ready: sent at once, and answered at once unless they wait for the robot.
    EXPECT_FALSE(waits.Send(1, Plain(LED_ON), At(800ms)));
    EXPECT_EQ(robot.written.back(), LED_ON);
}

TEST_F(WaitingRequestsTest, CommandsHeldForTheLinkAreAnsweredUnsentWhenItDoesNotComeToBe) {
    struct Row {
        const char* label;
        std::function<void(WaitingRequests&, ScriptedRobot&)> then;
        std::chrono::milliseconds answeredAt;
        Packets writtenOnceReady;
    };
    const Row rows[] = {
        {"the link is lost",
         [](WaitingRequests&, ScriptedRobot& r) { r.connected = false; },
         0ms,
         {}},
        {"the stop sign: the motors are stopped first once the link is ready",
         [](WaitingRequests& w, ScriptedRobot&) { w.StopEverything(); },
         0ms,
         {MOTOR_STOP}},
        {"the link stays unready", [](WaitingRequests&, ScriptedRobot&) {}, 30s, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        robot = ScriptedRobot{};
        robot.versionAwaited = true;
        waits.Start(robot, {30s, 3s}, start);
        ASSERT_TRUE(waits.Send(2, Motion("3"), At(0ms)));
        ASSERT_TRUE(waits.Send(4, Wheels(MOTORS_RUNNING), At(0ms)));
        row.then(waits, robot);  // the stop sign answers them itself
        Slots all = answered;
        const auto at = AnsweredAt();
        all.insert(all.end(), answered.begin(), answered.end());
        EXPECT_EQ(at.value_or(0ms), row.answeredAt);
        EXPECT_EQ(all, (Slots{2, 4}));
        EXPECT_EQ(waits.BusyLine(), "");
        EXPECT_TRUE(robot.written.empty());
        robot.versionAwaited = false;
        (void)FinishAt(row.answeredAt + 1s);
        EXPECT_EQ(robot.written, row.writtenOnceReady);
        EXPECT_EQ(waits.PendingMoves(), 0);
    }
}

TEST_F(WaitingRequestsTest, NoteIsAnsweredAtTheEndOfItsLength) {
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "robot connected" : "no robot");
        robot = ScriptedRobot{};
        robot.connected = connected;
        waits.Start(robot, {30s, 3s}, start);
        ASSERT_TRUE(waits.Send(1, Note(500ms, "12"), At(0ms)));
        EXPECT_TRUE(waits.Waits(1));
        EXPECT_FALSE(waits.RobotAwaited()) << "the robot's news cannot end a note";
        EXPECT_EQ(waits.BusyLine(), "_busy 12\n");
        EXPECT_EQ(waits.NextDeadline(), At(500ms));
        EXPECT_EQ(FinishAt(499ms), Slots{});
        EXPECT_EQ(FinishAt(500ms), Slots{1});
        EXPECT_EQ(waits.NextDeadline(), std::nullopt);
        EXPECT_EQ(robot.written, connected ? Packets{NOTE} : Packets{});
    }
}

TEST_F(WaitingRequestsTest, BusyLineListsTheWaitingJobsInSlotOrder) {
    ASSERT_TRUE(waits.Send(9, Note(1s, "5"), At(0ms)));
    ASSERT_TRUE(waits.Send(2, Note(1s), At(0ms)));  // a block without a job id has nothing to list
    ASSERT_TRUE(waits.Send(5, Motion("4"), At(0ms)));
    EXPECT_EQ(waits.BusyLine(), "_busy 4 5\n");
    waits.Forget(9);
    EXPECT_EQ(waits.BusyLine(), "_busy 4\n");
    EXPECT_FALSE(waits.TakeAnswered(9)) << "a connection that went is not answered";
}

TEST_F(WaitingRequestsTest, StopEverythingStopsTheMotorsFirstAndAnswersEveryWait) {
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "robot connected" : "no robot");
        robot = ScriptedRobot{};
        answered.clear();
        waits.Start(robot, {30s, 3s}, start);
        EXPECT_FALSE(waits.Send(0, Wheels(MOTORS_RUNNING), At(0ms)));
        ASSERT_TRUE(waits.Send(1, Motion("4"), At(0ms)));
        ASSERT_TRUE(waits.Send(3, Motion("6"), At(0ms)));
        ASSERT_TRUE(waits.Send(2, Note(20s, "5"), At(0ms)));
        // The first move's acknowledgement has come, but the server has not looked yet.
        robot.Acknowledge();
        robot.written.clear();
        robot.connected = connected;

        waits.StopEverything();
        EXPECT_EQ(answered, (Slots{1, 2, 3}));
        answered.clear();
        EXPECT_EQ(robot.written, connected ? Packets{MOTOR_STOP} : Packets{});
        EXPECT_EQ(waits.PendingMoves(), 0) << "a stopped move's acknowledgement may never come";
        EXPECT_EQ(waits.BusyLine(), "");
        EXPECT_TRUE(waits.TakeAnswered(1));
        EXPECT_TRUE(waits.TakeAnswered(2));
        waits.EditorAsked(At(0ms));
        EXPECT_FALSE(waits.StopMotorsOfASilentEditor(At(1h))) << "the motors are stopped";
        // The acknowledgements of the moves the stop sign ended end nothing after them.
        robot.connected = true;
        ASSERT_TRUE(waits.Send(1, Motion("7"), At(1s)));
        EXPECT_EQ(FinishAt(1s), Slots{});
        EXPECT_EQ(waits.BusyLine(), "_busy 7\n");
    }
}

// While the robot is being let go its link refuses every write but its own last packet. A stop
// of the bridge's refused then must leave the motors counted as running, or letting go would
// think them stopped and leave the robot driving.
TEST_F(WaitingRequestsTest, AStopTheLinkRefusedLeavesTheMotorsRunning) {
    struct Row {
        const char* label;
        std::function<void(WaitingRequests&)> stop;
    };
    const Row rows[] = {
        {"the stop sign", [](WaitingRequests& w) { w.StopEverything(); }},
        {"the silence stop",
         [this](WaitingRequests& w) { EXPECT_TRUE(w.StopMotorsOfASilentEditor(At(3s))); }},
    };
    for (const Row& row : rows) {
        for (const bool refused : {true, false}) {
            SCOPED_TRACE(std::string(row.label) + (refused ? ", refused" : ", written"));
            robot = ScriptedRobot{};
            waits.Start(robot, {30s, 3s}, start);
            waits.EditorAsked(At(0ms));
            (void)waits.Send(0, Wheels(MOTORS_RUNNING), At(0ms));
            ASSERT_TRUE(waits.MotorsMayRun());
            robot.writesFail = refused;
            row.stop(waits);
            EXPECT_EQ(waits.MotorsMayRun(), refused);
        }
    }
}

// The editor polls many times a second while it is open. A silence while the motors may run
// stops them, once; the time is stepped, not slept.
TEST_F(WaitingRequestsTest, SilenceStopsTheMotorsOnce) {
    struct Row {
        const char* label;
        std::function<void(WaitingRequests&, ScriptedRobot&)> requests;  // at 0 ms
        bool editorPolls;  // a request every 100 ms throughout
        bool stopped;
    };
    const TimePoint zero = start;
    const Row rows[] = {
        {"motors set running",
         [](WaitingRequests& w, ScriptedRobot&) { (void)w.Send(0, Wheels(MOTORS_RUNNING), {}); },
         false, true},
        {"a move in flight",
         [zero](WaitingRequests& w, ScriptedRobot&) { (void)w.Send(0, Motion(), zero); }, false,
         true},
        {"a move whose connection went",
         [zero](WaitingRequests& w, ScriptedRobot&) {
             (void)w.Send(0, Motion(), zero);
             w.Forget(0);
         },
         false, true},
        {"motors set running, the editor polling",
         [](WaitingRequests& w, ScriptedRobot&) { (void)w.Send(0, Wheels(MOTORS_RUNNING), {}); },
         true, false},
        {"motors set running, then stopped",
         [](WaitingRequests& w, ScriptedRobot&) {
             (void)w.Send(0, Wheels(MOTORS_RUNNING), {});
             (void)w.Send(0, Wheels(MOTOR_STOP), {});
         },
         false, false},
        {"motors never run", [](WaitingRequests&, ScriptedRobot&) {}, false, false},
        {"no robot to stop",
         [](WaitingRequests& w, ScriptedRobot& r) {
             (void)w.Send(0, Wheels(MOTORS_RUNNING), {});
             r.connected = false;
         },
         false, false},
        // A stop would reach it before its version is settled.
        {"a robot whose version is awaited again",
         [](WaitingRequests& w, ScriptedRobot& r) {
             (void)w.Send(0, Wheels(MOTORS_RUNNING), {});
             r.versionAwaited = true;
         },
         false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        robot = ScriptedRobot{};
        waits.Start(robot, {30s, 3s}, start);
        waits.EditorAsked(At(0ms));
        row.requests(waits, robot);
        robot.written.clear();
        int stops = 0;
        for (auto now = 0ms; now <= 10s; now += 100ms) {
            if (row.editorPolls) waits.EditorAsked(At(now));
            if (waits.StopMotorsOfASilentEditor(At(now))) {
                EXPECT_EQ(now, 3s) << "stopped at the bound, not before";
                ++stops;
            }
        }
        EXPECT_EQ(stops, row.stopped ? 1 : 0);
        EXPECT_EQ(robot.written, row.stopped ? Packets{MOTOR_STOP} : Packets{});
    }
}

TEST_F(WaitingRequestsTest, SilenceIsMeasuredFromTheLastRequestAndRearmedByTheNext) {
    // Motors set running before any request was counted as an editor's: none is watched yet.
    EXPECT_FALSE(waits.Send(0, Wheels(MOTORS_RUNNING), At(0ms)));
    EXPECT_EQ(waits.NextDeadline(), std::nullopt);
    EXPECT_FALSE(waits.StopMotorsOfASilentEditor(At(1h)));
    robot.written.clear();

    waits.EditorAsked(At(0ms));
    EXPECT_FALSE(waits.Send(0, Wheels(MOTORS_RUNNING), At(0ms)));
    waits.EditorAsked(At(2s));
    EXPECT_EQ(waits.NextDeadline(), At(5s));
    EXPECT_FALSE(waits.StopMotorsOfASilentEditor(At(5s) - 1ms));
    EXPECT_TRUE(waits.StopMotorsOfASilentEditor(At(5s)));
    EXPECT_EQ(waits.NextDeadline(), std::nullopt);

    // A poll alone re-arms it, but the motors are stopped: nothing to do.
    waits.EditorAsked(At(6s));
    EXPECT_FALSE(waits.StopMotorsOfASilentEditor(At(20s)));
    // Motors set running again are stopped again.
    waits.EditorAsked(At(21s));
    EXPECT_FALSE(waits.Send(0, Wheels(MOTORS_RUNNING), At(21s)));
    EXPECT_TRUE(waits.StopMotorsOfASilentEditor(At(24s)));
    EXPECT_EQ(robot.written, (Packets{MOTORS_RUNNING, MOTOR_STOP, MOTORS_RUNNING, MOTOR_STOP}));
}

TEST_F(WaitingRequestsTest, NextDeadlineIsTheEarliestWaitOrTheSilenceStop) {
    EXPECT_EQ(waits.NextDeadline(), std::nullopt) << "nothing due: the server sleeps";
    waits.EditorAsked(At(0ms));
    ASSERT_TRUE(waits.Send(0, Motion(), At(0ms)));
    EXPECT_EQ(waits.NextDeadline(), At(3s)) << "the silence stop comes before the move's bound";
    ASSERT_TRUE(waits.Send(1, Note(700ms), At(100ms)));
    EXPECT_EQ(waits.NextDeadline(), At(800ms));
    EXPECT_EQ(FinishAt(800ms), Slots{1});
    waits.EditorAsked(At(29s));
    EXPECT_EQ(waits.NextDeadline(), At(30s)) << "the move's bound";
}

}  // namespace
