#include "waiting_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Packet = std::vector<std::uint8_t>;
using TimePoint = WaitingRequests::TimePoint;

const Packet SENSOR_REQUEST{0x00, 0x1C};
const Packet MOTOR_STOP{0x00, 0x05, 0x00, 0x00, 0x00, 0x00};
const Packet MOTORS_RUNNING{0x00, 0x05, 0x32, 0x00, 0xCE, 0xFF};
const Packet FORWARDS{0x00, 0x09, 0x64, 0x00};

// The link as the test scripts it: the robot's acknowledgements and frames are the test's
// assignments, and every packet that would reach the robot is kept.
class ScriptedRobot : public WaitingRobot {
  public:
    [[nodiscard]] bool Connected() const override { return connected; }
    bool WritePacket(std::span<const std::uint8_t> packet) override {
        if (!connected || writesFail) return false;
        written.emplace_back(packet.begin(), packet.end());
        return true;
    }
    void BeginMove() override { ++pendingMoves; }
    void TakeBackMove() override {
        if (pendingMoves > 0) --pendingMoves;
    }
    void GiveUpMoves() override { pendingMoves = 0; }
    [[nodiscard]] bool MovesOutstanding() const override { return pendingMoves > 0; }
    bool RequestFreshFrame() override {
        sensorsFresh = false;
        return !versionAwaited && WritePacket(SENSOR_REQUEST);
    }
    [[nodiscard]] bool SensorsFresh() const override { return sensorsFresh; }

    bool connected = true;
    bool writesFail = false;
    bool versionAwaited = false;
    int pendingMoves = 0;
    bool sensorsFresh = true;
    std::vector<Packet> written;
};

class WaitingRequestsTest : public testing::Test {
  protected:
    void SetUp() override { waits.Start({30s, 3s}, start); }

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
    WaitingRequests waits{robot, [this](std::size_t slot) { answered.push_back(slot); }};
};

using Slots = std::vector<std::size_t>;

TEST_F(WaitingRequestsTest, MotionIsAnsweredAfterItsAcknowledgementAndAFreshFrame) {
    ASSERT_TRUE(waits.StartMotion(3, FORWARDS, "7", At(0ms)));
    EXPECT_EQ(robot.written, std::vector<Packet>{FORWARDS});
    EXPECT_EQ(robot.pendingMoves, 1);
    EXPECT_TRUE(waits.Waits(3));
    EXPECT_TRUE(waits.RobotAwaited()) << "the robot's news must wake the server";
    EXPECT_EQ(waits.BusyLine(), "_busy 7\n");

    EXPECT_EQ(FinishAt(10ms), Slots{});
    EXPECT_EQ(robot.written.size(), 1u) << "no frame is asked for while the move is outstanding";

    robot.pendingMoves = 0;
    EXPECT_EQ(FinishAt(20ms), Slots{});
    EXPECT_EQ(robot.written, (std::vector<Packet>{FORWARDS, SENSOR_REQUEST}));
    EXPECT_TRUE(waits.RobotAwaited());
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
        std::vector<Packet> written;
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
         [](ScriptedRobot& r) { r.pendingMoves = 0; },
         WaitingRequests::FRESH_FRAME_BOUND,
         {FORWARDS, SENSOR_REQUEST}},
        {"the robot is lost: the link lets go of its moves",
         nothing,
         [](ScriptedRobot& r) {
             r.connected = false;
             r.pendingMoves = 0;
         },
         0ms,
         {FORWARDS}},
        {"no frame can be asked for while the version is awaited",
         nothing,
         [](ScriptedRobot& r) {
             r.pendingMoves = 0;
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
        waits.Start({30s, 3s}, start);
        row.before(robot);
        ASSERT_TRUE(waits.StartMotion(0, FORWARDS, "", At(0ms)));
        row.after(robot);
        EXPECT_EQ(AnsweredAt(), row.answeredAt);
        EXPECT_EQ(robot.pendingMoves, 0) << "a lost acknowledgement must not hold the next move";
        EXPECT_EQ(robot.written, row.written);
        EXPECT_FALSE(waits.RobotAwaited());
    }
}

TEST_F(WaitingRequestsTest, WithoutARobotAMotionIsNeitherCountedNorWritten) {
    robot.connected = false;
    EXPECT_FALSE(waits.StartMotion(0, FORWARDS, "7", At(0ms)));
    EXPECT_FALSE(waits.Waits(0));
    EXPECT_EQ(robot.pendingMoves, 0);
    EXPECT_TRUE(robot.written.empty());
    EXPECT_EQ(waits.BusyLine(), "");
}

// The moves of several connections are done together: one frame shows where they left the
// robot, and every one of them waits for it.
TEST_F(WaitingRequestsTest, MotionsDoneTogetherShareOneFrame) {
    ASSERT_TRUE(waits.StartMotion(4, FORWARDS, "1", At(0ms)));
    ASSERT_TRUE(waits.StartMotion(2, FORWARDS, "2", At(5ms)));
    EXPECT_EQ(robot.pendingMoves, 2);
    robot.pendingMoves = 1;
    EXPECT_EQ(FinishAt(10ms), Slots{}) << "one move is still outstanding";
    robot.pendingMoves = 0;
    EXPECT_EQ(FinishAt(20ms), Slots{});
    EXPECT_EQ(robot.written, (std::vector<Packet>{FORWARDS, FORWARDS, SENSOR_REQUEST}));
    robot.sensorsFresh = true;
    EXPECT_EQ(FinishAt(30ms), (Slots{2, 4})) << "answered in slot order";
}

TEST_F(WaitingRequestsTest, NoteIsAnsweredAtTheEndOfItsLength) {
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "robot connected" : "no robot");
        robot = ScriptedRobot{};
        robot.connected = connected;
        waits.Start({30s, 3s}, start);
        waits.StartNote(1, 500ms, "12", At(0ms));
        EXPECT_TRUE(waits.Waits(1));
        EXPECT_FALSE(waits.RobotAwaited()) << "the robot's news cannot end a note";
        EXPECT_EQ(waits.BusyLine(), "_busy 12\n");
        EXPECT_EQ(waits.NextDeadline(), At(500ms));
        EXPECT_EQ(FinishAt(499ms), Slots{});
        EXPECT_EQ(FinishAt(500ms), Slots{1});
        EXPECT_EQ(waits.NextDeadline(), std::nullopt);
        EXPECT_TRUE(robot.written.empty());
    }
}

TEST_F(WaitingRequestsTest, BusyLineListsTheWaitingJobsInSlotOrder) {
    waits.StartNote(9, 1s, "5", At(0ms));
    waits.StartNote(2, 1s, "", At(0ms));  // a block without a job id has nothing to list
    ASSERT_TRUE(waits.StartMotion(5, FORWARDS, "4", At(0ms)));
    EXPECT_EQ(waits.BusyLine(), "_busy 4 5\n");
    waits.Forget(9);
    EXPECT_EQ(waits.BusyLine(), "_busy 4\n");
    EXPECT_FALSE(waits.TakeAnswered(9)) << "a connection that went is not answered";
}

TEST_F(WaitingRequestsTest, StopEverythingStopsTheMotorsFirstAndAnswersEveryWait) {
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "robot connected" : "no robot");
        robot = ScriptedRobot{};
        waits.Start({30s, 3s}, start);
        waits.SetWheels(MOTORS_RUNNING);
        ASSERT_TRUE(waits.StartMotion(1, FORWARDS, "4", At(0ms)));
        waits.StartNote(2, 20s, "5", At(0ms));
        robot.written.clear();
        robot.connected = connected;

        waits.StopEverything();
        EXPECT_EQ(answered, (Slots{1, 2}));
        answered.clear();
        EXPECT_EQ(robot.written,
                  connected ? std::vector<Packet>{MOTOR_STOP} : std::vector<Packet>{});
        EXPECT_EQ(robot.pendingMoves, 0) << "a stopped move's acknowledgement may never come";
        EXPECT_EQ(waits.BusyLine(), "");
        EXPECT_TRUE(waits.TakeAnswered(1));
        EXPECT_TRUE(waits.TakeAnswered(2));
        waits.EditorAsked(At(0ms));
        EXPECT_FALSE(waits.StopMotorsOfASilentEditor(At(1h))) << "the motors are stopped";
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
    const Row rows[] = {
        {"motors set running",
         [](WaitingRequests& w, ScriptedRobot&) { w.SetWheels(MOTORS_RUNNING); }, false, true},
        {"a move in flight",
         [](WaitingRequests& w, ScriptedRobot&) { (void)w.StartMotion(0, FORWARDS, "", {}); },
         false, true},
        {"a move the link still counts",
         [](WaitingRequests&, ScriptedRobot& r) { r.pendingMoves = 1; }, false, true},
        {"motors set running, the editor polling",
         [](WaitingRequests& w, ScriptedRobot&) { w.SetWheels(MOTORS_RUNNING); }, true, false},
        {"motors set running, then stopped",
         [](WaitingRequests& w, ScriptedRobot&) {
             w.SetWheels(MOTORS_RUNNING);
             w.SetWheels(MOTOR_STOP);
         },
         false, false},
        {"motors never run", [](WaitingRequests&, ScriptedRobot&) {}, false, false},
        {"no robot to stop",
         [](WaitingRequests& w, ScriptedRobot& r) {
             w.SetWheels(MOTORS_RUNNING);
             r.connected = false;
         },
         false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        robot = ScriptedRobot{};
        waits.Start({30s, 3s}, start);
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
        EXPECT_EQ(robot.written,
                  row.stopped ? std::vector<Packet>{MOTOR_STOP} : std::vector<Packet>{});
    }
}

TEST_F(WaitingRequestsTest, SilenceIsMeasuredFromTheLastRequestAndRearmedByTheNext) {
    robot.pendingMoves = 1;  // a move sent by nobody that asked: no editor is watched yet
    EXPECT_EQ(waits.NextDeadline(), std::nullopt);
    EXPECT_FALSE(waits.StopMotorsOfASilentEditor(At(1h)));
    robot.pendingMoves = 0;

    waits.EditorAsked(At(0ms));
    waits.SetWheels(MOTORS_RUNNING);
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
    waits.SetWheels(MOTORS_RUNNING);
    EXPECT_TRUE(waits.StopMotorsOfASilentEditor(At(24s)));
    EXPECT_EQ(robot.written,
              (std::vector<Packet>{MOTORS_RUNNING, MOTOR_STOP, MOTORS_RUNNING, MOTOR_STOP}));
}

TEST_F(WaitingRequestsTest, NextDeadlineIsTheEarliestWaitOrTheSilenceStop) {
    EXPECT_EQ(waits.NextDeadline(), std::nullopt) << "nothing due: the server sleeps";
    waits.EditorAsked(At(0ms));
    ASSERT_TRUE(waits.StartMotion(0, FORWARDS, "", At(0ms)));
    EXPECT_EQ(waits.NextDeadline(), At(3s)) << "the silence stop comes before the move's bound";
    waits.StartNote(1, 700ms, "", At(100ms));
    EXPECT_EQ(waits.NextDeadline(), At(800ms));
    EXPECT_EQ(FinishAt(800ms), Slots{1});
    waits.EditorAsked(At(29s));
    EXPECT_EQ(waits.NextDeadline(), At(30s)) << "the move's bound";
}

}  // namespace
