#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// What travels on the robot's serial stream. The host sends packets of a group byte, an
// opcode byte and the arguments; the robot answers motion commands with one 0x00 byte,
// sensor requests with a 32-byte frame, and the version request with one byte.

inline constexpr std::uint8_t GROUP_MAIN = 0;
inline constexpr std::uint8_t GROUP_SERVO = 1;

// The two requests that the program sends of its own accord, as they go on the wire.
inline constexpr std::array<std::uint8_t, 2> OP_GET_API_VERSION{GROUP_MAIN, 0x1A};
inline constexpr std::array<std::uint8_t, 2> OP_REQUEST_SENSORS{GROUP_MAIN, 0x1C};

inline constexpr std::uint8_t ACKNOWLEDGEMENT = 0x00;
inline constexpr std::size_t SENSOR_FRAME_SIZE = 32;
inline constexpr std::uint8_t SENSOR_FRAME_MARKER = 0xA5;
inline constexpr std::size_t SENSOR_SLOT_COUNT = 17;

static_assert(SENSOR_FRAME_SIZE == 2 + 2 * (SENSOR_SLOT_COUNT - 2));

// Slot 0 and 1: the two switches (0 or 1); slots 2 to 16: signed 16-bit readings.
using SensorSnapshot = std::array<std::int32_t, SENSOR_SLOT_COUNT>;

[[nodiscard]] SensorSnapshot DecodeSensorFrame(
    std::span<const std::uint8_t, SENSOR_FRAME_SIZE> frame);
