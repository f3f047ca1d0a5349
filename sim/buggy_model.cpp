#include "buggy_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr double DEGREE = std::numbers::pi / 180;
constexpr double IR_RANGE = 50;            // cm beyond which an IR sensor sees nothing
constexpr double LINE_WIDTH = 2;           // cm
constexpr double LINE_SENSOR_AHEAD = 6;    // cm in front of the body's centre
constexpr double LINE_SENSOR_APART = 1.5;  // cm left and right of the middle
constexpr double LAMP_X = BuggyModel::ARENA_WIDTH;
constexpr double LAMP_Y = BuggyModel::ARENA_DEPTH;
constexpr double GRAVITY_MG = 1000;
constexpr double BUMPER_REACH = 1;  // cm from a front corner sensor to the wall

// Where the eight IR sensors look, relative to the heading: front left round to back left.
constexpr std::array<double, 8> IR_DIRECTIONS{20, 0, -20, -90, -150, 180, 150, 90};

std::int16_t Arg16(std::span<const std::uint8_t> packet, std::size_t at) {
    return static_cast<std::int16_t>(packet[at] | (packet[at + 1] << 8));
}

void PutLe16(std::uint8_t* out, std::int32_t value) {
    const auto raw = static_cast<std::uint16_t>(std::clamp(value, -32768, 32767));
    out[0] = static_cast<std::uint8_t>(raw & 0xFF);
    out[1] = static_cast<std::uint8_t>(raw >> 8);
}

}  // namespace

BuggyModel::BuggyModel(Clock::time_point start)
    : pose{ARENA_WIDTH / 2, ARENA_DEPTH / 2, 0}, time(start) {}

BuggyModel::Clock::time_point BuggyModel::Apply(std::span<const std::uint8_t> packet,
                                                Clock::time_point now) {
    AdvanceTo(now);
    if (packet.size() < 2 || packet[0] != GROUP_MAIN) return now;
    const std::uint8_t opcode = packet[1];
    if (opcode == 0x05 && packet.size() >= 6) {  // SetMotors left, right
        leftSpeed = std::clamp<double>(Arg16(packet, 2), -100, 100) * MOTOR_SCALE;
        rightSpeed = std::clamp<double>(Arg16(packet, 4), -100, 100) * MOTOR_SCALE;
        return now;
    }
    if (!IsMotionOpcode(opcode) || packet.size() < 4) return now;
    const double amount = Arg16(packet, 2);
    Motion motion;
    switch (opcode) {
        case 0x09:
            motion.distance = amount;
            break;
        case 0x0A:
            motion.distance = -amount;
            break;
        case 0x0B:
            motion.turn = amount * DEGREE;
            break;
        default:
            motion.turn = -amount * DEGREE;
            break;
    }
    motion.duration =
        motion.turn == 0 ? std::abs(motion.distance) / MOVE_SPEED : std::abs(amount) / TURN_SPEED;
    // A move drives the wheels itself and leaves them stopped.
    leftSpeed = rightSpeed = 0;
    motions.push_back(motion);
    double queued = 0;
    for (const Motion& m : motions) queued += m.duration - m.elapsed;
    return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(queued));
}

void BuggyModel::PlaceAt(BuggyPose where, Clock::time_point now) {
    AdvanceTo(now);
    motions.clear();
    pose = where;
    KeepInsideArena();
}

BuggyPose BuggyModel::PoseAt(Clock::time_point now) {
    AdvanceTo(now);
    return pose;
}

bool BuggyModel::Moving() const {
    return !motions.empty() || leftSpeed != 0 || rightSpeed != 0;
}

void BuggyModel::Drive(double distance, double turn) {
    // Along the arc's chord, which is exact for a constant pair of wheel speeds.
    const double middle = pose.heading + turn / 2;
    pose.x += distance * std::cos(middle);
    pose.y += distance * std::sin(middle);
    pose.heading = std::remainder(pose.heading + turn, 2 * std::numbers::pi);
    KeepInsideArena();
}

void BuggyModel::KeepInsideArena() {
    pose.x = std::clamp(pose.x, BODY_RADIUS, ARENA_WIDTH - BODY_RADIUS);
    pose.y = std::clamp(pose.y, BODY_RADIUS, ARENA_DEPTH - BODY_RADIUS);
}

void BuggyModel::AdvanceTo(Clock::time_point now) {
    double seconds = std::chrono::duration<double>(now - time).count();
    if (seconds <= 0) return;
    time = now;
    while (seconds > 0 && !motions.empty()) {
        Motion& m = motions.front();
        const double step = std::min(seconds, m.duration - m.elapsed);
        const double share = m.duration > 0 ? step / m.duration : 1;
        Drive(m.distance * share, m.turn * share);
        m.elapsed += step;
        seconds -= step;
        if (m.elapsed >= m.duration) motions.pop_front();
    }
    if (seconds <= 0) return;
    // Free driving: split long spans so that a circle driven for minutes stays a circle.
    constexpr double STEP = 0.05;
    const double forward = (leftSpeed + rightSpeed) / 2;
    const double turnRate = (rightSpeed - leftSpeed) / WHEEL_BASE;
    if (forward == 0 && turnRate == 0) return;
    for (; seconds > 0; seconds -= STEP) {
        const double dt = std::min(seconds, STEP);
        Drive(forward * dt, turnRate * dt);
    }
}

double BuggyModel::WallDistance(double angle) const {
    // From the sensor on the body's edge along its ray to the first wall it meets.
    const double dx = std::cos(angle);
    const double dy = std::sin(angle);
    const double sx = pose.x + BODY_RADIUS * dx;
    const double sy = pose.y + BODY_RADIUS * dy;
    double nearest = std::numeric_limits<double>::infinity();
    if (dx > 1e-9) nearest = std::min(nearest, (ARENA_WIDTH - sx) / dx);
    if (dx < -1e-9) nearest = std::min(nearest, -sx / dx);
    if (dy > 1e-9) nearest = std::min(nearest, (ARENA_DEPTH - sy) / dy);
    if (dy < -1e-9) nearest = std::min(nearest, -sy / dy);
    return std::max(0.0, nearest);
}

bool BuggyModel::OverLine(double sideways) const {
    const double c = std::cos(pose.heading);
    const double s = std::sin(pose.heading);
    const double x = pose.x + LINE_SENSOR_AHEAD * c - sideways * s;
    const double y = pose.y + LINE_SENSOR_AHEAD * s + sideways * c;
    const double fromCentre = std::hypot(x - ARENA_WIDTH / 2, y - ARENA_DEPTH / 2);
    return std::abs(fromCentre - LINE_RADIUS) <= LINE_WIDTH / 2;
}

int BuggyModel::Noise(int spread) {
    return static_cast<int>(noise() % static_cast<unsigned>(2 * spread + 1)) - spread;
}

SensorSnapshot BuggyModel::Sense(Clock::time_point now) {
    AdvanceTo(now);
    SensorSnapshot slots{};
    std::array<double, IR_DIRECTIONS.size()> distances{};
    for (std::size_t i = 0; i < IR_DIRECTIONS.size(); ++i) {
        distances[i] = WallDistance(pose.heading + IR_DIRECTIONS[i] * DEGREE);
        const double closeness = std::max(0.0, 1 - distances[i] / IR_RANGE);
        slots[2 + i] = std::clamp(static_cast<int>(1000 * closeness) + Noise(5), 0, 1023);
    }
    // The bumpers close when the front corners touch a wall.
    slots[0] = distances[0] < BUMPER_REACH ? 1 : 0;
    slots[1] = distances[2] < BUMPER_REACH ? 1 : 0;
    slots[10] = (OverLine(LINE_SENSOR_APART) ? 900 : 80) + Noise(10);
    slots[11] = (OverLine(-LINE_SENSOR_APART) ? 900 : 80) + Noise(10);
    // Brighter facing the lamp and nearer to it.
    const double toLamp = std::atan2(LAMP_Y - pose.y, LAMP_X - pose.x);
    const double facing = std::max(0.0, std::cos(toLamp - pose.heading));
    const double nearness =
        1 - std::hypot(LAMP_X - pose.x, LAMP_Y - pose.y) / std::hypot(ARENA_WIDTH, ARENA_DEPTH);
    slots[12] = static_cast<int>(150 + 600 * facing * nearness) + Noise(8);
    slots[13] = 40 + (Moving() ? 120 : 0) + Noise(15);
    // Milli-g: gravity on z, the turn's centripetal pull on y while driving a curve.
    const double forward = (leftSpeed + rightSpeed) / 2;
    const double turnRate = (rightSpeed - leftSpeed) / WHEEL_BASE;
    slots[14] = Noise(12);
    slots[15] = static_cast<int>(forward * turnRate / 981 * GRAVITY_MG) + Noise(12);
    slots[16] = static_cast<int>(GRAVITY_MG) + Noise(12);
    return slots;
}

std::array<std::uint8_t, SENSOR_FRAME_SIZE> EncodeSensorFrame(const SensorSnapshot& slots) {
    std::array<std::uint8_t, SENSOR_FRAME_SIZE> frame{};
    frame[0] = SENSOR_FRAME_MARKER;
    frame[1] = static_cast<std::uint8_t>((slots[0] & 1) | ((slots[1] & 1) << 1));
    for (std::size_t i = 2; i < SENSOR_SLOT_COUNT; ++i) PutLe16(&frame[2 * i - 2], slots[i]);
    return frame;
}
