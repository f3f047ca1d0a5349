#include "wire_protocol.h"

SensorSnapshot DecodeSensorFrame(std::span<const std::uint8_t, SENSOR_FRAME_SIZE> frame) {
    SensorSnapshot slots{};
    slots[0] = frame[1] & 0x01;
    slots[1] = (frame[1] >> 1) & 0x01;
    for (std::size_t i = 2; i < SENSOR_SLOT_COUNT; ++i) {
        const std::size_t offset = 2 * i - 2;
        const auto raw = static_cast<std::uint16_t>(frame[offset] | (frame[offset + 1] << 8));
        slots[i] = static_cast<std::int16_t>(raw);
    }
    return slots;
}
