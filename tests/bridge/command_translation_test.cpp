#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "packet_test_support.h"

namespace {

struct PacketRow {
    const char* label;
    std::string path;
    const char* packet;  // hex bytes; empty for no packet
};

void ExpectPackets(const std::vector<PacketRow>& rows) {
    for (const PacketRow& row : rows) {
        SCOPED_TRACE(std::string(row.label) + " " + row.path);
        EXPECT_EQ(PacketFor(EditorRequest(row.path)), Hex(row.packet));
    }
}

// The rows that the Scratch 3 extension's tests read too, for its blocks' paths and for the
// packets it writes itself: what the robot gets is the same whichever way a block goes.
TEST(CommandTranslation, SharedVectorsGiveTheirPackets) {
#define COMMAND_VECTOR(label, block, path, packet) {label, path, packet},
    ExpectPackets({
#include "command_vectors.inc"
    });
#undef COMMAND_VECTOR
}

TEST(CommandTranslation, ArgumentsComeFromTheLastSegments) {
    ExpectPackets({
        {"a waiting block's job id is skipped", "/SetMotors/7/50/-50", "00 05 32 00 CE FF"},
        {"forwards with job id", "/Forwards/3/100", "00 09 64 00"},
        {"only the last segment is read", "/ServoMoveSpeed/2/10", "01 04 0A"},
        {"own segment is the first argument", "/SetMotors/5", "00 05 00 00 05 00"},
        {"own segment as the only argument", "/LEDOn", "00 01 00"},
        {"trailing slash makes no segment", "/LCDPrint/10/20/", "00 11 00 0A 32 30 00"},
        {"empty segments are skipped", "//Forwards//5/", "00 09 05 00"},
    });
}

TEST(CommandTranslation, ShorterPathsReadMissingArgumentsAsZero) {
    ExpectPackets({
        {"motors alone", "/SetMotors", "00 05 00 00 00 00"},
        {"pixel with one argument", "/LCDPixel/1", "00 13 00 00 01"},
        {"line with two arguments", "/LCDLine/1/2", "00 14 00 00 01 02"},
        {"note alone", "/PlayNote", "00 1D 00 00 00 00"},
        {"print with the text only", "/LCDPrint/7", "00 11 00 00 37 00"},
        {"print alone prints its own name", "/LCDPrint", "00 11 00 00 4C 43 44 50 72 69 6E 74 00"},
        {"servo position alone", "/ServoSetPos", "01 02 00 00"},
    });
}

// Beside the shared rows (command_vectors.inc), which hold the forms the extension sends: what
// only another client's path can hold.
TEST(CommandTranslation, NumbersAreCutToTheirWidth) {
    ExpectPackets({
        {"explicit plus", "/Forwards/+5", "00 09 05 00"},
        {"exponent stops at the e", "/Forwards/1e3", "00 09 01 00"},
        {"text reads zero", "/Forwards/abc", "00 09 00 00"},
        {"no percent-decoding of numbers", "/Forwards/%2D5", "00 09 00 00"},
    });
}

TEST(CommandTranslation, PrintTextIsPercentDecodedAndEndsAtItsFirstNul) {
    ExpectPackets({
        {"decoded NUL ends the packet", "/LCDPrint/0/0/%41%00%42", "00 11 00 00 41 00"},
        {"plus stays a plus", "/LCDPrint/0/0/a+b", "00 11 00 00 61 2B 62 00"},
        {"a lone lead byte is dropped too", "/LCDPrint/0/0/%C2", "00 11 00 00 00"},
        {"a percent without two hex digits stays", "/LCDPrint/0/0/5%2", "00 11 00 00 35 25 32 00"},
    });
}

TEST(CommandTranslation, RequestsThatNameNoCommandGiveNoPacket) {
    ExpectPackets({
        {"the editor's poll", "/poll", ""},
        {"root", "/", ""},
        {"names are case-sensitive", "/setmotors/1/2", ""},
        {"names match whole", "/SetMotors.x/1/2", ""},
        {"only the first segment names the command", "/poll/Forwards/5", ""},
        {"reset", "/reset_all", ""},
    });
    EXPECT_EQ(PacketFor(""), Hex("")) << "nothing received";
    EXPECT_EQ(PacketFor("GET /Forwards/5 HTTP/1.1\r\n"), Hex("")) << "request line not split";
}

TEST(CommandTranslation, UnparsedOversizedRequestGivesNoPacket) {
    std::string request = EditorRequest("/Forwards/5");
    request.append(HTTPPacket::MAX_REQUEST_SIZE + 1 - request.size(), 'x');
    EXPECT_EQ(PacketFor(request), Hex(""));
}

// The builder must stay inside the area it is given, whatever the request holds.
TEST(CommandTranslation, NeverWritesPastTheGivenArea) {
    struct Row {
        const char* label;
        std::string path;
        std::size_t areaSize;
        int length;  // expected result; 0 when the area is too small
    };
    const std::vector<Row> rows{
        {"six bytes hold every numeric command", "/SetMotors/1/2", 6, 6},
        {"five bytes are too few for motors", "/SetMotors/1/2", 5, 0},
        {"print needs five bytes more than its text segment", "/LCDPrint/0/0/abc", 8, 8},
        {"one byte short for print", "/LCDPrint/0/0/abc", 7, 0},
        {"encoded text is sized by its segment", "/LCDPrint/0/0/%41%42", 11, 7},
        {"encoded text, one byte short", "/LCDPrint/0/0/%41%42", 10, 0},
        {"no packet in a one-byte area", "/poll", 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HTTPPacket packet;
        ASSERT_TRUE(packet.Parse(AsBytes(EditorRequest(row.path))));
        std::vector<std::uint8_t> memory(row.areaSize + 16, 0xEE);
        const int length = packet.BuildPacket(std::span(memory).first(row.areaSize));
        EXPECT_EQ(length, row.length);
        if (length == 0) {
            EXPECT_EQ(memory[0], 0);
        }
        for (std::size_t i = row.areaSize; i < memory.size(); ++i)
            ASSERT_EQ(memory[i], 0xEE) << "written past the area at " << i;
    }

    HTTPPacket packet;
    ASSERT_TRUE(packet.Parse(AsBytes(EditorRequest("/Forwards/5"))));
    EXPECT_EQ(packet.BuildPacket({}), 0) << "an empty area gets nothing";
}

// The longest text the server can receive still fits its 10000-byte area.
TEST(CommandTranslation, LongestPrintFitsTheServerArea) {
    const std::string head = "GET /LCDPrint/1/2/";
    const std::string tail = " HTTP/1.1\r\n\r\n";
    const std::string text(HTTPPacket::MAX_REQUEST_SIZE - head.size() - tail.size(), 'A');
    const std::string request = head + text + tail;
    ASSERT_EQ(request.size(), HTTPPacket::MAX_REQUEST_SIZE);

    const std::vector<std::uint8_t> bytes = PacketFor(request);
    ASSERT_EQ(bytes.size(), 5 + text.size());
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x11);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 2);
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.end() - 1), text);
    EXPECT_EQ(bytes.back(), 0);
}

TEST(CommandTranslation, BuildingLeavesThePacketUnchanged) {
    HTTPPacket packet;
    ASSERT_TRUE(packet.Parse(AsBytes(EditorRequest("/LCDPrint/1/2/x%41"))));
    std::array<std::uint8_t, 64> first{};
    std::array<std::uint8_t, 64> second{};
    ASSERT_EQ(packet.BuildPacket(first), 7);
    ASSERT_EQ(packet.BuildPacket(second), 7);
    EXPECT_EQ(first, second);
    EXPECT_EQ(packet.segments, (std::vector<std::string>{"LCDPrint", "1", "2", "x%41"}));
}

}  // namespace
