/*
 * Turns successive reads into handler calls: TakeRead first settles any frame left open by earlier
 * reads, then sorts what remains, while FillFrame gathers frame bytes, with a nonzero held marking
 * an open frame.
 */
#include "robot_message_reader.h"

#include <algorithm>

std::size_t RobotMessageReader::FillFrame(std::span<const std::uint8_t> bytes,
                                          RobotMessageHandler& handler) {
    const std::size_t take = std::min(SENSOR_FRAME_SIZE - held, bytes.size());
    std::copy_n(bytes.begin(), take, frame.begin() + static_cast<std::ptrdiff_t>(held));
    held += take;
    if (held == SENSOR_FRAME_SIZE) {
        // Cleared before the call, so the handler already finds no frame in progress.
        held = 0;
        handler.OnSensorFrame(frame);
    }
    return take;
}

void RobotMessageReader::TakeRead(std::span<const std::uint8_t> bytes, Clock::time_point at,
                                  bool versionAwaited, RobotMessageHandler& handler) {
    if (held != 0 && at - frameBegun > FRAME_BOUND) {
        dropped += held;
        held = 0;
    }
    // With 5 bytes lacking and 8 come, 3 go on below; a frame still open afterwards has used up
    // the whole read.
    if (held != 0) bytes = bytes.subspan(FillFrame(bytes, handler));
    if (bytes.empty()) return;
    if (versionAwaited) {
        handler.OnVersion(bytes.front());
        dropped += bytes.size() - 1;
        return;
    }
    while (!bytes.empty()) {
        const std::uint8_t first = bytes.front();
        if (first == ACKNOWLEDGEMENT) {
            handler.OnAcknowledgement();
            bytes = bytes.subspan(1);
        } else if (first == SENSOR_FRAME_MARKER) {
            frameBegun = at;
            // The marker is not skipped: it becomes the frame's first byte.
            bytes = bytes.subspan(FillFrame(bytes, handler));
        } else {
            ++dropped;
            bytes = bytes.subspan(1);
        }
    }
}
