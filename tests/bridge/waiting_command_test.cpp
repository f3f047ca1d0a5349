/*
 * Checks what CommandToSend makes of a request path: the role, job id, note length and log text of
 * the resulting command. Each path goes the whole way through From, which parses it, looks up its
 * command entry and builds the packet before CommandToSend sees all three. The packet's bytes are
 * not compared here.
 */
#include "waiting_command.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "packet_test_support.h"

namespace {

// The caller supplies area so that the packet bytes outlive this call along with the returned
// command. The path must name a known command.
WaitingRequests::Command From(const std::string& path, std::array<std::uint8_t, 64>& area) {
    HTTPPacket request;
    EXPECT_TRUE(request.Parse(AsBytes("GET " + path + " HTTP/1.1\r\n\r\n")));
    const CommandEntry* command = request.FindCommand();
    // ASSERT macros return without a value, so a helper that returns a Command has to use EXPECT.
    EXPECT_NE(command, nullptr);
    const int length = request.BuildPacket(area, *command);
    EXPECT_GT(length, 0);
    // The span ends at the built length, not at the 64 bytes of area.
    return CommandToSend(request, *command,
                         std::span(area.data(), static_cast<std::size_t>(length)));
}

// The job id lands on the poll's _busy line, which the editor reads as text it URI-decodes: only
// an editor's own number may go there.
TEST(WaitingCommand, OnlyAnEditorsJobNumberIsListed) {
    struct Row {
        const char* label;
        const char* path;
        const char* jobId;
    };
    // A job id shows as one segment more than the command's arguments: /Forwards/7/100 has one,
    // /Forwards/100 does not. PlayNote takes two arguments, so 440 in /PlayNote/440/500 is no job.
    const Row rows[] = {
        {"the editor's job", "/Forwards/7/100", "7"},
        {"the longest the editor gives", "/Forwards/123456789/100", "123456789"},
        {"no job id", "/Forwards/100", ""},
        {"one digit too many", "/Forwards/1234567890/100", ""},
        {"a percent sign, which makes the editor drop the rest of the answer", "/Forwards/7%25/100",
         ""},
        {"a negative number", "/Forwards/-7/100", ""},
        {"not a number", "/Forwards/seven/100", ""},
        {"the command's name is never the job", "/PlayNote/440/500", ""},
        {"a note's job, in front of both arguments", "/PlayNote/12/440/500", "12"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::array<std::uint8_t, 64> area{};
        EXPECT_EQ(From(row.path, area).jobId, row.jobId);
    }
}

TEST(WaitingCommand, ANoteLastsItsLengthReadUnsignedAndAMotionIsNamedForTheLog) {
    struct Row {
        const char* label;
        const char* path;
        CommandRole role;
        std::chrono::milliseconds noteLength;
        // The command's name and argument without the job id; empty for notes and wheels.
        const char* block;
    };
    using std::chrono::milliseconds;
    // Lengths are cut to 16 bits: -1 becomes 0xFFFF, or 65535 ms, and 65536 is 0x10000, whose low
    // 16 bits are 0.
    const Row rows[] = {
        {"a note", "/PlayNote/3/440/500", CommandRole::Note, milliseconds(500), ""},
        {"the longest note: -1 is 65.535 s, not a pause of weeks", "/PlayNote/440/-1",
         CommandRole::Note, milliseconds(65535), ""},
        {"a length past 16 bits keeps its low bits", "/PlayNote/440/65536", CommandRole::Note,
         milliseconds(0), ""},
        {"a motion", "/Forwards/7/100", CommandRole::Motion, milliseconds(0), "Forwards 100"},
        {"a motion backwards", "/Left/-90", CommandRole::Motion, milliseconds(0), "Left -90"},
        {"wheels", "/SetMotors/50/50", CommandRole::Wheels, milliseconds(0), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::array<std::uint8_t, 64> area{};
        const WaitingRequests::Command command = From(row.path, area);
        EXPECT_EQ(command.role, row.role);
        EXPECT_EQ(command.noteLength, row.noteLength);
        EXPECT_EQ(command.block, row.block);
    }
}

}  // namespace
