#include "wire_protocol.h"

#include <gtest/gtest.h>

#include <array>

namespace {

std::array<std::uint8_t, SENSOR_FRAME_SIZE> FrameWith(std::size_t offset,
                                                      std::initializer_list<std::uint8_t> bytes) {
    std::array<std::uint8_t, SENSOR_FRAME_SIZE> frame{};
    frame[0] = SENSOR_FRAME_MARKER;
    std::size_t i = offset;
    for (auto b : bytes) frame[i++] = b;
    return frame;
}

TEST(WireProtocol, SwitchBitsOfByteOne) {
    struct Row {
        std::uint8_t byte;
        int slot0, slot1;
    };
    for (const Row& row : {Row{0x03, 1, 1}, Row{0xFE, 0, 1}, Row{0x04, 0, 0}, Row{0x01, 1, 0}}) {
        SCOPED_TRACE(row.byte);
        const SensorSnapshot s = DecodeSensorFrame(FrameWith(1, {row.byte}));
        EXPECT_EQ(s[0], row.slot0);
        EXPECT_EQ(s[1], row.slot1);
    }
}

TEST(WireProtocol, ReadingsAreSignedLittleEndian) {
    struct Row {
        std::uint8_t lo, hi;
        std::int32_t value;
    };
    for (const Row& row : {Row{0x00, 0x80, -32768}, Row{0xFF, 0x7F, 32767}, Row{0xFF, 0xFF, -1},
                           Row{0x96, 0x00, 150}}) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(DecodeSensorFrame(FrameWith(2, {row.lo, row.hi}))[2], row.value);
    }
}

TEST(WireProtocol, SlotIComesFromOffsetTwoIMinusTwo) {
    std::array<std::uint8_t, SENSOR_FRAME_SIZE> frame{};
    frame[0] = SENSOR_FRAME_MARKER;
    for (std::size_t i = 2; i < SENSOR_SLOT_COUNT; ++i)
        frame[2 * i - 2] = static_cast<std::uint8_t>(i);
    const SensorSnapshot s = DecodeSensorFrame(frame);
    for (std::size_t i = 2; i < SENSOR_SLOT_COUNT; ++i) EXPECT_EQ(s[i], static_cast<int>(i)) << i;
}

}  // namespace
