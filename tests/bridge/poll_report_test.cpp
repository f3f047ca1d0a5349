#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bt_zembrolitavance.h"
#include "http_answers.h"
#include "link_test_support.h"
#include "poll_report.h"

namespace {

constexpr std::size_t REPORT_BUFFER_SIZE = 10000;

std::string Report(const SensorSnapshot& sensors, std::uint8_t apiVersion, int& result) {
    std::array<char, REPORT_BUFFER_SIZE> buffer;
    buffer.fill('#');
    result = BuildPollReport(buffer, sensors, apiVersion);
    return std::string(buffer.data());
}

// The body after the empty line, checked against the Content-Length that announces it.
std::string BodyOf(const std::string& report) {
    const std::size_t end = report.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos);
    EXPECT_EQ(report.rfind("Content-Length: ", 0), 0u);
    const std::string body = report.substr(end + 4);
    EXPECT_EQ(std::strtoul(report.c_str() + 16, nullptr, 10), body.size());
    return body;
}

TEST(PollReport, AllZeroIsTheWholeEighteenLineText) {
    int result = -1;
    const std::string report = Report({}, 0, result);
    EXPECT_EQ(report,
              "Content-Length: 223\r\n\r\n"
              "ReadSwitch/0 0\nReadSwitch/1 0\n"
              "ReadIR/0 0\nReadIR/1 0\nReadIR/2 0\nReadIR/3 0\n"
              "ReadIR/4 0\nReadIR/5 0\nReadIR/6 0\nReadIR/7 0\n"
              "ReadLine/0 0\nReadLine/1 0\nReadLight 0\nReadMic 0\n"
              "ReadAxis/0 0\nReadAxis/1 0\nReadAxis/2 0\nGetAPIVersion 0\n\r\n");
    EXPECT_EQ(result, 246);
    EXPECT_EQ(report.size(), 246u);
}

TEST(PollReport, ValuesLandOnTheirLinesInFull) {
    struct Case {
        const char* label;
        std::size_t slot;
        std::int32_t value;
        const char* line;
    };
    const Case cases[] = {
        {"negative axis keeps its sign", 14, -5, "\nReadAxis/0 -5\n"},
        {"IR index n is slot n+2", 5, 150, "\nReadIR/3 150\n"},
        {"second switch", 1, 1, "\nReadSwitch/1 1\n"},
        {"line sensor 1", 11, 700, "\nReadLine/1 700\n"},
        {"light has no index", 12, 32767, "\nReadLight 32767\n"},
        {"microphone, widest negative", 13, -32768, "\nReadMic -32768\n"},
        {"last axis", 16, -1, "\nReadAxis/2 -1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SensorSnapshot sensors{};
        sensors[c.slot] = c.value;
        int result = 0;
        const std::string body = BodyOf(Report(sensors, 0, result));
        EXPECT_NE(body.find(c.line), std::string::npos) << body;
    }
}

TEST(PollReport, ApiVersionIsUnsignedAndLast) {
    int result = 0;
    const std::string body = BodyOf(Report({}, 200, result));
    EXPECT_TRUE(body.ends_with("\nGetAPIVersion 200\n\r\n")) << body;
}

TEST(PollReport, WidestValuesStayWithinTheAnnouncedLength) {
    // A real frame's switches hold 0 or 1; every other slot at its widest.
    SensorSnapshot sensors;
    sensors.fill(-32768);
    sensors[0] = 1;
    sensors[1] = 1;
    int result = 0;
    const std::string report = Report(sensors, 255, result);
    EXPECT_EQ(static_cast<std::size_t>(result), report.size());
    EXPECT_EQ(BodyOf(report).size(), 300u);
}

// The server adds the jobs that wait after the eighteen lines, inside the announced length.
TEST(PollReport, ExtraLinesFollowTheSensorLines) {
    SensorSnapshot sensors{};
    sensors[2] = 42;
    std::array<char, REPORT_BUFFER_SIZE> plain{};
    const int plainLength = BuildPollReport(plain, sensors, 3);
    ASSERT_EQ(plainLength, 247);
    EXPECT_NE(std::string_view(plain.data()).find("\nReadIR/0 42\n"), std::string_view::npos);

    std::array<char, REPORT_BUFFER_SIZE> busy{};
    const int busyLength = BuildPollReport(busy, sensors, 3, "_busy 7 12\n");
    ASSERT_EQ(busyLength, plainLength + 11);
    const std::string_view text(busy.data(), static_cast<std::size_t>(busyLength));
    EXPECT_TRUE(text.starts_with("Content-Length: 235\r\n\r\n")) << text;
    EXPECT_TRUE(text.ends_with("\nGetAPIVersion 3\n_busy 7 12\n\r\n")) << text;
    EXPECT_EQ(busy[static_cast<std::size_t>(busyLength)], '\0');
}

TEST(PollReport, TooSmallBufferGetsNothing) {
    std::array<char, 246> buffer;  // one short: the NUL has no room
    buffer.fill('#');
    EXPECT_EQ(BuildPollReport(buffer, {}, 0), 0);
    for (char c : buffer) ASSERT_EQ(c, '#');
}

// The link's copy for the report is taken under the lock the receive thread stores under:
// whatever frames the robot streams, a reading is one of them whole.
TEST(PollReport, NeverMixesTwoFrames) {
    ScriptedRobot robot;
    BTZembrolitavance link;
    link.AttachSimulator(&robot);
    {
        std::jthread version([&] {
            (void)robot.Receive(2);
            robot.Send({3});
        });
        ASSERT_TRUE(link.Connect(LinkTarget::Simulator()));
    }
    const auto frameOf = [](std::uint8_t fill) {
        std::vector<std::uint8_t> frame(SENSOR_FRAME_SIZE, fill);
        frame[0] = SENSOR_FRAME_MARKER;
        return frame;
    };
    // Fills from 1 to 100: never the frame's marker, so that a frame can only start at one.
    // Stopped and joined before the link and the robot go.
    std::jthread streamer([&](std::stop_token stop) {
        for (std::uint8_t fill = 1; !stop.stop_requested();
             fill = static_cast<std::uint8_t>(fill % 100 + 1)) {
            robot.Send(frameOf(fill));
        }
    });
    ASSERT_TRUE(Eventually([&] { return link.ReadSensors().sensors != SensorSnapshot{}; }));
    for (int i = 0; i < 2000; ++i) {
        const SensorSnapshot sensors = link.ReadSensors().sensors;
        const auto fill = static_cast<std::uint8_t>(sensors[2] & 0xFF);
        const std::vector<std::uint8_t> frame = frameOf(fill);
        ASSERT_EQ(sensors, DecodeSensorFrame(std::span<const std::uint8_t, SENSOR_FRAME_SIZE>(
                               frame.data(), SENSOR_FRAME_SIZE)));
    }
    streamer.request_stop();
    streamer.join();
    (void)link.Disconnect();
}

// A report that cannot go out whole (it did not fit where it was built, or the answer does not
// fit its buffer) must still give the editor a whole answer: a status line alone leaves it
// waiting for headers, and makes it read the next answer on the connection as part of this one.
TEST(PollAnswer, AReportThatDoesNotFitGetsAWholeAnswerThatSaysSo) {
    int reportLength = 0;
    const std::string report = Report({}, 0, reportLength);
    ASSERT_GT(reportLength, 0);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n";
    const std::string failed = head +
                               "Content-Length: " + std::to_string(REPORT_FAILED_BODY.size()) +
                               "\r\n\r\n" + std::string(REPORT_FAILED_BODY);
    struct Row {
        const char* label;
        std::string tail;
        std::size_t room;  // the answer buffer's size
        std::string answer;
    };
    const Row rows[] = {
        {"a report that fits", report, REPORT_BUFFER_SIZE, head + report},
        {"a report that did not fit where it was built", "", REPORT_BUFFER_SIZE, failed},
        {"an answer that does not fit its buffer", report, failed.size() + 1, failed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<char> out(row.room, '#');
        const int length = FormatPollAnswer(out, row.tail);
        ASSERT_GT(length, 0);
        EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(length)), row.answer);
    }
    EXPECT_TRUE(REPORT_FAILED_BODY.starts_with("_problem "));
}

}  // namespace
