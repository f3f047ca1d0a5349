#pragma once

#include <array>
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
// acknowledgements) and a frame may be spread over several reads. Owns no stream: the receive
// loop feeds it each read.
class RobotMessageReader {
  public:
    // Takes the bytes of one read. A frame begun in an earlier read is completed first. When a
    // version reply is awaited, the first byte at a message boundary is the version and the rest
    // of the read is dropped. Otherwise, at each boundary, 0xA5 starts a frame, 0x00 is one
    // acknowledgement, and any other byte drops the rest of the read.
    void TakeRead(std::span<const std::uint8_t> bytes, bool versionAwaited,
                  RobotMessageHandler& handler);

    // The stream ended or failed: a frame that was begun will never be completed.
    void DropIncompleteFrame() { held = 0; }
    [[nodiscard]] bool FrameInProgress() const { return held != 0; }

  private:
    // Copies what the frame still lacks from bytes; returns how many bytes it took.
    std::size_t FillFrame(std::span<const std::uint8_t> bytes, RobotMessageHandler& handler);

    std::array<std::uint8_t, SENSOR_FRAME_SIZE> frame{};
    std::size_t held = 0;
};
