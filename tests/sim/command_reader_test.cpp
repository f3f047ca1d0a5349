#include "command_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CommandReader, KnowsEachPacketsLengthFromItsOpcode) {
    struct Row {
        const char* label;
        Bytes start;
        std::size_t length;
    };
    const Row rows[] = {
        {"LEDOn", {0x00, 0x01, 0x03}, 3},
        {"SetMotors", {0x00, 0x05, 0x32, 0x00, 0xCE, 0xFF}, 6},
        {"SetLogoSpeed", {0x00, 0x0D}, 2},
        {"Forwards", {0x00, 0x09, 0x2C, 0x01}, 4},
        {"Right", {0x00, 0x0C, 0x5A, 0x00}, 4},
        {"PlayNote", {0x00, 0x1D, 0xB8, 0x01, 0xF4, 0x01}, 6},
        {"LCDPixel", {0x00, 0x13, 0x40, 0x20, 0x01}, 5},
        {"LCDLine", {0x00, 0x14, 0x00, 0x00, 0x7F, 0x3F}, 6},
        {"LCDOptions", {0x00, 0x1B, 0x01, 0x02, 0x03}, 5},
        {"LCDPrint ends at its NUL", {0x00, 0x11, 0x0A, 0x14, 'H', 'i', 0x00, 0x00}, 7},
        {"LCDPrint with an empty text", {0x00, 0x11, 0x00, 0x00, 0x00}, 5},
        {"version request", {0x00, 0x1A}, 2},
        {"sensor request", {0x00, 0x1C}, 2},
        {"ServoSetPos", {0x01, 0x02, 0x00, 0x5A}, 4},
        {"ServoMoveSpeed", {0x01, 0x04, 0x0A}, 3},
        {"opcode no command uses", {0x00, 0x07, 0x09}, 2},
        {"stray byte", {0x7E, 0x00, 0x1A}, 1},
        {"Forwards not all here", {0x00, 0x09, 0x2C}, 0},
        {"group byte alone", {0x00}, 0},
        {"LCDPrint without its NUL yet", {0x00, 0x11, 0x0A, 0x14, 'H'}, 0},
        {"LCDPrint: NUL as column is no end", {0x00, 0x11, 0x00, 0x00}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(CommandLength(row.start), row.length);
    }
}

TEST(CommandReader, CutsTheStreamIntoPacketsHoweverItIsRead) {
    const std::vector<Bytes> packets{{0x00, 0x09, 0x64, 0x00},
                                     {0x00, 0x11, 0x01, 0x02, 'O', 'K', 0x00},
                                     {0x00, 0x1C},
                                     {0x01, 0x02, 0x00, 0x5A}};
    Bytes stream;
    for (const Bytes& p : packets) stream.insert(stream.end(), p.begin(), p.end());
    for (std::size_t slice : {std::size_t{1}, std::size_t{3}, stream.size()}) {
        SCOPED_TRACE(slice);
        CommandReader reader;
        std::vector<Bytes> seen;
        for (std::size_t at = 0; at < stream.size(); at += slice) {
            const std::size_t n = std::min(slice, stream.size() - at);
            reader.TakeBytes(
                std::span(stream).subspan(at, n),
                [&](std::span<const std::uint8_t> p) { seen.emplace_back(p.begin(), p.end()); });
        }
        EXPECT_EQ(seen, packets);
    }
}

TEST(CommandReader, TextWithoutItsNulIsCutAtTheLongestPacket) {
    CommandReader reader;
    std::vector<std::size_t> lengths;
    Bytes runaway(LONGEST_COMMAND + 2, 'x');
    runaway[0] = 0x00;
    runaway[1] = 0x11;
    runaway[LONGEST_COMMAND] = 0x00;  // the next packet: a version request
    runaway[LONGEST_COMMAND + 1] = 0x1A;
    reader.TakeBytes(runaway,
                     [&](std::span<const std::uint8_t> p) { lengths.push_back(p.size()); });
    EXPECT_EQ(lengths, (std::vector<std::size_t>{LONGEST_COMMAND, 2}));
}

}  // namespace
