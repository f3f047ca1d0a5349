#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <span>

#include "wire_protocol.h"

// The buggy's firmware knows its motion commands (Forwards, Backwards, Left, Right) by their
// main-group opcodes, the only ones it acknowledges. It keeps this knowledge of its own rather
// than reading the bridge's catalogue, so that the tests check the bridge against a robot.
[[nodiscard]] constexpr bool IsMotionOpcode(std::uint8_t opcode) {
    return opcode >= 9 && opcode <= 12;
}

// Where the buggy stands: centimetres from the arena's lower left corner, heading in radians
// counter-clockwise from the +x axis.
struct BuggyPose {
    double x = 0;
    double y = 0;
    double heading = 0;
};

// A small physical model of the buggy in a walled arena with a circle drawn on the floor and a
// lamp in one corner, so that programs in the editor behave believably. It has no clock of its
// own: every call says what time it is.
class BuggyModel {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr double ARENA_WIDTH = 200;  // cm
    static constexpr double ARENA_DEPTH = 150;  // cm
    static constexpr double BODY_RADIUS = 8;    // cm
    static constexpr double LINE_RADIUS = 40;   // cm, the circle around the arena's centre
    static constexpr double MOVE_SPEED = 25;    // cm/s for Forwards and Backwards
    static constexpr double TURN_SPEED = 180;   // degrees/s for Left and Right
    static constexpr double MOTOR_SCALE = 0.3;  // cm/s per unit of SetMotors
    static constexpr double WHEEL_BASE = 12;    // cm

    explicit BuggyModel(Clock::time_point start);

    // Carries out one command packet. Forwards/Backwards take centimetres and Left/Right
    // degrees; they queue behind one another and stop free driving. Returns when the motion
    // this packet asked for will have ended (now for any other packet).
    Clock::time_point Apply(std::span<const std::uint8_t> packet, Clock::time_point now);

    // What the sensors read now.
    [[nodiscard]] SensorSnapshot Sense(Clock::time_point now);
    [[nodiscard]] BuggyPose PoseAt(Clock::time_point now);

    // Places the buggy (for tests and scenarios); any motion under way is dropped.
    void PlaceAt(BuggyPose where, Clock::time_point now);

  private:
    struct Motion {
        double distance = 0;  // cm, signed; 0 for a turn
        double turn = 0;      // radians, signed; 0 for a straight move
        double duration = 0;  // s
        double elapsed = 0;   // s
    };

    void AdvanceTo(Clock::time_point now);
    void Drive(double distance, double turn);
    void KeepInsideArena();
    [[nodiscard]] double WallDistance(double angle) const;
    [[nodiscard]] bool OverLine(double sideways) const;
    [[nodiscard]] int Noise(int spread);
    [[nodiscard]] bool Moving() const;

    BuggyPose pose;
    Clock::time_point time;
    std::deque<Motion> motions;
    double leftSpeed = 0;   // cm/s, free driving from SetMotors
    double rightSpeed = 0;  // cm/s
    std::minstd_rand noise{20240611};
};

// The 32 bytes the robot sends for a snapshot: marker, switch bits, then slots 2 to 16 as
// signed 16-bit values, low byte first.
[[nodiscard]] std::array<std::uint8_t, SENSOR_FRAME_SIZE> EncodeSensorFrame(
    const SensorSnapshot& slots);
