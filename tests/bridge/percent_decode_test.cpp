#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "packet_test_support.h"

namespace {

TEST(PercentDecode, DecodesEscapesAndCountsUpToTheFirstNul) {
    struct Row {
        const char* segment;
        const char* written;  // hex of every byte written, the closing NUL included
        int result;
    };
    const std::vector<Row> rows{
        {"Hello%20World", "48 65 6C 6C 6F 20 57 6F 72 6C 64 00", 12},
        {"100%", "31 30 30 25 00", 5},
        {"%4", "25 34 00", 3},
        {"%zz", "25 7A 7A 00", 4},
        {"%4g", "25 34 67 00", 4},
        {"%%41", "25 41 00", 3},
        {"%C2%B0C", "B0 43 00", 3},
        {"%c2%b0", "B0 00", 2},
        {"%C2", "00", 1},
        {"%C3%A9", "C3 A9 00", 3},
        {"%41%00%42", "41 00 42 00", 2},
        {"", "00", 1},
        {"a+b", "61 2B 62 00", 4},
        {"%2F%25", "2F 25 00", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.segment);
        const std::string segment = row.segment;
        std::vector<std::uint8_t> area(segment.size() + 1 + 4, 0xEE);
        const int result =
            HTTPPacket::PercentDecode(std::span(area).first(segment.size() + 1), segment);
        EXPECT_EQ(result, row.result);
        const std::vector<std::uint8_t> expected = Hex(row.written);
        ASSERT_LE(expected.size(), area.size());
        EXPECT_EQ(std::vector(area.begin(), area.begin() + expected.size()), expected);
        for (std::size_t i = expected.size(); i < area.size(); ++i) EXPECT_EQ(area[i], 0xEE) << i;
    }
}

TEST(PercentDecode, RefusesAnAreaShorterThanTheSegmentAndItsNul) {
    std::array<std::uint8_t, 8> area{};
    area.fill(0xEE);
    EXPECT_EQ(HTTPPacket::PercentDecode(std::span(area).first(3), "abc"), 0);
    EXPECT_EQ(HTTPPacket::PercentDecode({}, ""), 0);
    for (std::uint8_t byte : area) EXPECT_EQ(byte, 0xEE);
    EXPECT_EQ(HTTPPacket::PercentDecode(std::span(area).first(4), "abc"), 4);
}

}  // namespace
