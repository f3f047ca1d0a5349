#pragma once

#include <cstdint>
#include <span>

// What changed at the link, as its state listener hears it: an acknowledgement came, a sensor
// frame was stored, or the link itself changed (it opened, its version was settled, it was lost
// or let go). Bits, so that a waiter can name all it waits for.
enum RobotNews : std::uint8_t {
    NEWS_ACKNOWLEDGEMENT = 1,
    NEWS_FRAME = 2,
    NEWS_LINK = 4,
};

// The robot as the bridge's waits see it: what a robot does, and what it has told. The link
// is one; the waits' own tests script another, so that no socket or thread is needed. Which
// motions the acknowledgements end is the waits' business: the robot only counts them.
class WaitingRobot {
  public:
    virtual ~WaitingRobot() = default;
    // The stream to the robot is open.
    [[nodiscard]] virtual bool Connected() const = 0;
    // Connected, and the robot's version is settled: packets may go out.
    [[nodiscard]] virtual bool Ready() const = 0;
    // Writes the whole packet; false when it did not reach the robot.
    virtual bool WritePacket(std::span<const std::uint8_t> packet) = 0;
    // How many acknowledgements the robot has sent since the program started; it only grows.
    // The robot acknowledges its motions in the order they were written.
    [[nodiscard]] virtual std::uint64_t AcknowledgementsReceived() const = 0;
    // Asks for a sensor frame, so that SensorsFresh tells when the robot's answer to it (or a
    // later one) has been stored. false when none was asked for.
    virtual bool RequestFreshFrame() = 0;
    [[nodiscard]] virtual bool SensorsFresh() const = 0;
};
