#include "buggy_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = BuggyModel::Clock;

std::vector<std::uint8_t> Motion(std::uint8_t opcode, std::int16_t amount) {
    const auto raw = static_cast<std::uint16_t>(amount);
    return {GROUP_MAIN, opcode, static_cast<std::uint8_t>(raw & 0xFF),
            static_cast<std::uint8_t>(raw >> 8)};
}

std::vector<std::uint8_t> SetMotors(std::int16_t left, std::int16_t right) {
    const auto l = static_cast<std::uint16_t>(left);
    const auto r = static_cast<std::uint16_t>(right);
    return {GROUP_MAIN,
            0x05,
            static_cast<std::uint8_t>(l & 0xFF),
            static_cast<std::uint8_t>(l >> 8),
            static_cast<std::uint8_t>(r & 0xFF),
            static_cast<std::uint8_t>(r >> 8)};
}

constexpr double CENTRE_X = BuggyModel::ARENA_WIDTH / 2;
constexpr double CENTRE_Y = BuggyModel::ARENA_DEPTH / 2;
constexpr double QUARTER = std::numbers::pi / 2;

TEST(BuggyModel, MotionCommandsMoveAndTurnOverTime) {
    struct Row {
        const char* label;
        std::uint8_t opcode;
        std::int16_t amount;
        double dx, dy, turn;
    };
    const Row rows[] = {
        {"Forwards 50 cm", 0x09, 50, 50, 0, 0},
        {"Backwards 30 cm", 0x0A, 30, -30, 0, 0},
        {"Forwards -30 goes back", 0x09, -30, -30, 0, 0},
        {"Left 90 degrees", 0x0B, 90, 0, 0, QUARTER},
        {"Right 90 degrees", 0x0C, 90, 0, 0, -QUARTER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const auto start = Clock::now();
        BuggyModel model(start);
        const auto ends = model.Apply(Motion(row.opcode, row.amount), start);
        const double seconds = std::chrono::duration<double>(ends - start).count();
        EXPECT_GT(seconds, 0);
        const auto half = start + (ends - start) / 2;
        const BuggyPose midway = model.PoseAt(half);
        EXPECT_NEAR(midway.x - CENTRE_X, row.dx / 2, 0.01);
        EXPECT_NEAR(midway.heading, row.turn / 2, 0.001);
        const BuggyPose done = model.PoseAt(ends + 1s);
        EXPECT_NEAR(done.x - CENTRE_X, row.dx, 0.01);
        EXPECT_NEAR(done.y - CENTRE_Y, row.dy, 0.01);
        EXPECT_NEAR(done.heading, row.turn, 0.001);
    }
}

TEST(BuggyModel, MotionsQueueBehindOneAnother) {
    const auto start = Clock::now();
    BuggyModel model(start);
    const auto first = model.Apply(Motion(0x0B, 90), start);
    const auto second = model.Apply(Motion(0x09, 20), start);
    EXPECT_GT(second, first);
    const BuggyPose done = model.PoseAt(second);
    EXPECT_NEAR(done.x, CENTRE_X, 0.01);
    EXPECT_NEAR(done.y, CENTRE_Y + 20, 0.01) << "turned left first, then drove";
}

TEST(BuggyModel, SetMotorsDrivesUntilChanged) {
    const auto start = Clock::now();
    BuggyModel model(start);
    model.Apply(SetMotors(50, 50), start);
    EXPECT_NEAR(model.PoseAt(start + 2s).x - CENTRE_X, 2 * 50 * BuggyModel::MOTOR_SCALE, 0.01);
    model.Apply(SetMotors(-50, 50), start + 2s);
    const BuggyPose spun = model.PoseAt(start + 3s);
    EXPECT_NEAR(spun.x - CENTRE_X, 30, 0.01) << "turning on the spot";
    EXPECT_NEAR(spun.heading, 2 * 50 * BuggyModel::MOTOR_SCALE / BuggyModel::WHEEL_BASE, 0.001);
    model.Apply(SetMotors(0, 0), start + 3s);
    EXPECT_NEAR(model.PoseAt(start + 10s).x, spun.x, 1e-9);
}

TEST(BuggyModel, WallsStopTheBuggyAndItsSensorsSeeThem) {
    const auto start = Clock::now();
    BuggyModel model(start);
    const SensorSnapshot open = model.Sense(start);
    const auto ends = model.Apply(Motion(0x09, 1000), start);
    const BuggyPose atWall = model.PoseAt(ends);
    EXPECT_NEAR(atWall.x, BuggyModel::ARENA_WIDTH - BuggyModel::BODY_RADIUS, 1e-9);
    const SensorSnapshot blocked = model.Sense(ends);
    EXPECT_GT(blocked[3], 900) << "front IR against the wall";
    EXPECT_LT(open[3], 100) << "front IR with the wall 92 cm away";
    EXPECT_LT(blocked[7], 100) << "back IR faces the open arena";
    EXPECT_EQ(blocked[0], 1);
    EXPECT_EQ(blocked[1], 1);
    EXPECT_EQ(open[0], 0);
    EXPECT_EQ(open[1], 0);
}

TEST(BuggyModel, LineSensorsSeeTheDrawnCircle) {
    const auto start = Clock::now();
    BuggyModel model(start);
    const SensorSnapshot offLine = model.Sense(start);
    // Its line sensors sit 6 cm ahead: put them on the circle's rightmost point.
    model.PlaceAt({CENTRE_X + BuggyModel::LINE_RADIUS - 6, CENTRE_Y, 0}, start);
    const SensorSnapshot onLine = model.Sense(start);
    for (std::size_t slot : {10u, 11u}) {
        SCOPED_TRACE(slot);
        EXPECT_LT(offLine[slot], 200);
        EXPECT_GT(onLine[slot], 800);
    }
}

TEST(BuggyModel, RestingReadingsArePlausible) {
    const auto start = Clock::now();
    BuggyModel model(start);
    // The lamp stands in the far corner.
    const double lamp =
        std::atan2(BuggyModel::ARENA_DEPTH - CENTRE_Y, BuggyModel::ARENA_WIDTH - CENTRE_X);
    model.PlaceAt({CENTRE_X, CENTRE_Y, lamp}, start);
    const SensorSnapshot towardLamp = model.Sense(start);
    model.PlaceAt({CENTRE_X, CENTRE_Y, lamp - std::numbers::pi}, start);
    const SensorSnapshot away = model.Sense(start);
    EXPECT_GT(towardLamp[12], away[12] + 100) << "light";
    EXPECT_NEAR(towardLamp[16], 1000, 20) << "gravity";
    EXPECT_NEAR(towardLamp[14], 0, 20);
    EXPECT_GE(towardLamp[13], 0) << "microphone";
    EXPECT_LT(towardLamp[13], 100);
}

TEST(BuggyModel, FrameEncodingIsTheInverseOfDecoding) {
    SensorSnapshot slots{};
    slots[0] = 1;
    for (std::size_t i = 2; i < SENSOR_SLOT_COUNT; ++i) {
        slots[i] = static_cast<std::int32_t>(i * 4001) - 32768;
    }
    slots[16] = 32767;
    const auto frame = EncodeSensorFrame(slots);
    EXPECT_EQ(frame[0], SENSOR_FRAME_MARKER);
    EXPECT_EQ(DecodeSensorFrame(frame), slots);
}

}  // namespace
