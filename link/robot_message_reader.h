#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wire_protocol.h"

// What the reader found in the robot's bytes, in the order the robot sent it.
class RobotMessageHandler {
  public:
    virtual ~RobotMessageHandler() = default;
    virtual void OnVersion(std::uint8_t version) = 0;
    virtual void OnAcknowledgement() = 0;
    virtual void OnSensorFrame(std::span<const std::uint8_t, SENSOR_FRAME_SIZE> frame) = 0;
};

// Tells the robot's messages apart in the bytes of successive reads. The stream keeps no
// boundaries, so one read may carry several messages (an acknowledgement glued to a frame, two
// acknowledgements, a stray byte before either) and a frame may be spread over several reads.
// The robot sends nothing but acknowledgements, frames and, when asked, its version, so at a
// message boundary a byte that starts none of them stands for itself alone: it is dropped and
// the next byte is read afresh. Owns no stream and reads no clock: the receive loop feeds it
// each read with the time it came.
class RobotMessageReader {
  public:
    using Clock = std::chrono::steady_clock;

    // A frame's pieces follow each other within milliseconds. One still unfinished this long
    // after its first byte never will be: what comes next belongs to another message, and
    // completing the frame with it would report a mix of two as readings.
    static constexpr std::chrono::milliseconds FRAME_BOUND{100};

    // Takes the bytes of one read, which came at `at`. A frame begun in an earlier read is
    // completed first, unless it has outlived FRAME_BOUND: it is then dropped whole. When a
    // version reply is awaited, the first byte at a message boundary is the version and the
    // rest of the read is dropped, since it cannot be told from the rest of a frame that was
    // taken for the version. Otherwise, at each boundary, 0xA5 starts a frame, 0x00 is one
    // acknowledgement, and any other byte is dropped on its own.
    void TakeRead(std::span<const std::uint8_t> bytes, Clock::time_point at, bool versionAwaited,
                  RobotMessageHandler& handler);

    // The stream ended or failed: a frame that was begun will never be completed. Its bytes
    // were cut short by the loss, not sent wrong, and are not counted as dropped.
    void DropIncompleteFrame() { held = 0; }
    [[nodiscard]] bool FrameInProgress() const { return held != 0; }
    // How many of the robot's bytes were no message, or part of a frame left unfinished, since
    // the reader was made.
    [[nodiscard]] std::uint64_t DroppedBytes() const { return dropped; }

  private:
    // Copies what the frame still lacks from bytes; returns how many bytes it took.
    std::size_t FillFrame(std::span<const std::uint8_t> bytes, RobotMessageHandler& handler);

    std::array<std::uint8_t, SENSOR_FRAME_SIZE> frame{};
    std::size_t held = 0;
    Clock::time_point frameBegun{};
    std::uint64_t dropped = 0;
};
