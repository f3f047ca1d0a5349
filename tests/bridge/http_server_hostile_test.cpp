// What no editor sends, over real loopback connections: requests with bodies, other methods,
// unreadable heads, and connections that hold their slots without asking. None of it reaches
// the robot, and none of it keeps the editor out.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "bridge_server_fixture.h"
#include "poll_answer_bound.h"
#include "socket_poll.h"
#include "stream_io.h"

namespace {

using namespace bridge_server_test;

std::string StatusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

class HostileClientTest : public BridgeServerTest {
  protected:
    void SetUp() override {
        server.notice = [this](const std::string& line) {
            {
                std::scoped_lock lock(noticeLock);
                notices.push_back(line);
            }
            noticed.notify_all();
        };
    }
    std::vector<std::string> Notices() {
        std::scoped_lock lock(noticeLock);
        return notices;
    }
    // Whether the line is among the notices within 2 s.
    bool Noticed(const std::string& line) {
        std::unique_lock lock(noticeLock);
        return noticed.wait_for(lock, 2s, [&] {
            return std::find(notices.begin(), notices.end(), line) != notices.end();
        });
    }

    // A request that is answered and then ends its connection, unserved.
    struct EndedRow {
        const char* label;
        std::string bytes;
        const char* status;
    };
    // Sends each row over a connection of its own and expects its status, then the connection's
    // end; then polls over a connection of its own, so that what reached the robot is in by its
    // answer, and expects nothing of the rows among it.
    void ExpectEachEndsItsConnectionUnserved(std::span<const EndedRow> rows) {
        for (const EndedRow& row : rows) {
            SCOPED_TRACE(row.label);
            LoopbackClient client = Client();
            ASSERT_TRUE(client.Send(row.bytes));
            EXPECT_EQ(StatusLine(client.ReadAnswer().value_or("<no answer>")), row.status);
            EXPECT_TRUE(client.ClosedByPeer()) << "what follows could still be read as a request";
        }
        LoopbackClient editor = Client();
        (void)Ask(editor, "/poll");
        EXPECT_EQ(RobotReceived(2), (std::vector<Packet>{VERSION_REQUEST, SENSOR_REQUEST}));
    }

    std::mutex noticeLock;
    std::condition_variable noticed;
    std::vector<std::string> notices;
};

// Regression: the server ignored Content-Length, so a refused page's POST carried a request in
// its body, which was then read as the next request on the connection and, with no Origin of
// its own, passed as the Scratch 2 editor's: the robot drove.
TEST_F(HostileClientTest, ARequestBodyNeverReachesTheRobot) {
    ConnectRobot();
    StartServer();
    const std::string smuggled = "GET /SetMotors/100/100 HTTP/1.1\r\n\r\n";
    const std::string length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
    const EndedRow rows[] = {
        {"a refused page's POST, as a no-cors fetch or a text/plain form sends it",
         "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n"
         "Sec-Fetch-Site: cross-site\r\nContent-Type: text/plain\r\n" +
             length + "\r\n" + smuggled,
         "HTTP/1.1 403 Forbidden"},
        {"a local program's POST with a body",
         "POST /LEDOn/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length + "\r\n" + smuggled,
         "HTTP/1.1 400 Bad Request"},
        {"a GET with a body", "GET /LEDOn/1 HTTP/1.1\r\n" + length + "\r\n" + smuggled,
         "HTTP/1.1 400 Bad Request"},
        {"a chunked body",
         "POST /LEDOn/1 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n23\r\n" + smuggled +
             "\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    ExpectEachEndsItsConnectionUnserved(rows);
    EXPECT_TRUE(Noticed(
        "Refused a request from a web page (evil.example): only the Scratch editor may drive the "
        "robot.\r\n"));
    EXPECT_TRUE(
        Noticed("Turned away a request with a body, which the Scratch editors never send.\r\n"));
}

// Only GET drives the robot. HEAD learns the headers GET would get, and its answer carries no
// body that the client would read as the start of the next answer; every other method gets
// 405 on a connection that stays usable.
TEST_F(HostileClientTest, OnlyGetDrivesTheRobot) {
    ConnectRobot();
    StartServer();
    LoopbackClient client = Client();
    (void)Ask(client, "/poll");
    const std::vector<Packet> before = RobotReceived(2);
    ASSERT_EQ(before, (std::vector<Packet>{VERSION_REQUEST, SENSOR_REQUEST}));

    struct Row {
        const char* label;
        std::string request;
        std::string answer;  // empty: a poll report's headers, whatever the report's length
    };
    const std::string notAllowed =
        "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
        "Allow: GET, HEAD, OPTIONS\r\nContent-Length: 54\r\n\r\n"
        "Norvane answers GET, HEAD and OPTIONS requests only.\r\n";
    const Row rows[] = {
        {"HEAD of a poll: its headers, Content-Length and all", "HEAD /poll HTTP/1.1\r\n\r\n", ""},
        {"HEAD of a motion: answered at once", "HEAD /Forwards/1/100 HTTP/1.1\r\n\r\n",
         COMMAND_ANSWER},
        {"HEAD of the stop sign", "HEAD /reset_all HTTP/1.1\r\n\r\n", ""},
        {"POST without a body", "POST /SetMotors/100/100 HTTP/1.1\r\n\r\n", notAllowed},
        {"PUT", "PUT /LEDOn/1 HTTP/1.1\r\n\r\n", notAllowed},
        {"a method of nobody's", "BREW /LEDOn/1 HTTP/1.1\r\n\r\n", notAllowed},
    };
    // Read raw: a client that knows it asked HEAD reads no body, and nothing may stand between
    // the headers and the next answer.
    UniqueSocket raw = ConnectToLoopback(server.BoundPort());
    ASSERT_TRUE(raw);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_TRUE(SendAll(raw.get(), row.request + Get("/crossdomain.xml")));
        std::string received;
        while (!received.ends_with(POLICY_ANSWER)) {
            pollfd entry{raw.get(), POLLIN, 0};
            ASSERT_EQ(PollSockets(&entry, 1, 2000), 1) << "so far: " << received;
            std::uint8_t chunk[2048];
            const std::ptrdiff_t got = ReadSome(raw.get(), chunk).count;
            ASSERT_GT(got, 0);
            received.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got));
        }
        const std::string answer = received.substr(0, received.size() - POLICY_ANSWER.size());
        if (row.answer.empty()) {
            EXPECT_EQ(answer.rfind(HEAD + "Content-Length: ", 0), 0u) << answer;
            EXPECT_EQ(answer.find("\r\n\r\n"), answer.size() - 4) << answer;
        } else {
            EXPECT_EQ(answer, row.answer);
        }
    }
    EXPECT_EQ(Ask(client, "/LEDOn/2"), COMMAND_ANSWER);
    std::vector<Packet> expected = before;
    expected.push_back({0x00, 0x01, 0x02});
    EXPECT_EQ(RobotReceived(expected.size()), expected) << "only the GET reached the robot";
}

TEST_F(HostileClientTest, AnUnreadableOrOversizedRequestEndsItsConnectionUnserved) {
    ConnectRobot();
    StartServer();
    const EndedRow rows[] = {
        {"garbage", "\x01\x02 garbage\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a request line without a version", "GET /LEDOn/1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a header folded onto a command",
         "GET /LEDOn/1 HTTP/1.1\r\nAccept: */*\r\n text/html\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"an escape sequence in a header", "GET /LEDOn/1 HTTP/1.1\r\nUser-Agent: \x1b[2J\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a command longer than any request",
         "GET /LCDPrint/0/0/" + std::string(20000, 'y') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    ExpectEachEndsItsConnectionUnserved(rows);
}

// Regression: a request of more than 10000 bytes skipped the gate and was served as a poll, so
// a script-free page's images of a 10 KB address, one a second, counted as the editor asking
// and kept the motors running long after the editor had gone. Nothing that is not an editor's
// request keeps them running now, however often it comes.
TEST_F(HostileClientTest, RequestsThatAreNotTheEditorsNeverHoldOffTheSilenceStop) {
    server.editorSilenceBound = 300ms;
    ConnectRobot();
    StartServer();
    LoopbackClient editor = Client();
    ASSERT_EQ(Ask(editor, "/SetMotors/40/40"), COMMAND_ANSWER);
    const auto quiet = Clock::now();
    const std::string page = "Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n";
    const std::vector<std::string> others{
        "GET /" + std::string(10001, 'a') + " HTTP/1.1\r\n" + page + "\r\n",
        "GET /" + std::string(10001, 'a') + " HTTP/1.1\r\n\r\n",
        "GET /poll HTTP/1.1\r\n" + page + "\r\n",
        "HEAD /poll HTTP/1.1\r\n\r\n",
        "POST /poll HTTP/1.1\r\n\r\n",
        "GET /poll\r\n\r\n",
        "GET /crossdomain.xml HTTP/1.1\r\n" + page + "\r\n",
    };
    // Until the stop comes, or for five times its bound.
    for (std::size_t sent = 0; MillisecondsSince(quiet) < 1500; ++sent) {
        SCOPED_TRACE(others[sent % others.size()].substr(0, 40));
        // Read raw: the answer to HEAD has no body to wait for.
        UniqueSocket other = ConnectToLoopback(server.BoundPort());
        ASSERT_TRUE(other);
        ASSERT_TRUE(SendAll(other.get(), others[sent % others.size()]));
        pollfd answered{other.get(), POLLIN, 0};
        ASSERT_EQ(PollSockets(&answered, 1, 2000), 1);
        const std::vector<Packet> received = buggy->ReceivedPackets();
        if (!received.empty() && received.back() == STOP_MOTORS) break;
    }
    EXPECT_EQ(buggy->ReceivedPackets().back(), STOP_MOTORS);
    EXPECT_LT(MillisecondsSince(quiet), 1500);
    EXPECT_TRUE(Noticed(std::string(HTTPServer::EDITOR_SILENT_LINE)));
}

// Regression: thirty connections that sent half a request and stopped, or thirty idle keep-alive
// connections (browsers pool them), filled the table, and the editor's polls went unanswered for
// as long as they stayed open.
TEST_F(HostileClientTest, ConnectionsThatHoldASlotWithoutAskingNeverKeepTheEditorOut) {
    struct Row {
        const char* label;
        std::string sent;  // by each of the thirty, which then go still
    };
    const Row rows[] = {
        {"half a request", "GET /Forwards/1/1"},
        {"a header without its end", "GET /poll HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
        {"an answered poll, then nothing", Get("/poll")},
    };
    ConnectRobot();
    StartServer();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<LoopbackClient> holders(ConnectionTable::SLOT_COUNT);
        for (LoopbackClient& holder : holders) {
            ASSERT_TRUE(holder.Connect(server.BoundPort()));
            ASSERT_TRUE(holder.Send(row.sent));
        }
        for (int poll = 0; poll < 12; ++poll) {
            // A new connection each time, as an editor that is reopened makes one.
            LoopbackClient editor = Client();
            const auto asked = Clock::now();
            EXPECT_TRUE(Ask(editor, "/poll").ends_with("\nGetAPIVersion 3\n\r\n"));
            EXPECT_LT(MillisecondsSince(asked), PollAnswerBound(500ms).count());
        }
    }
    // Nothing the holders began reached the robot.
    for (const Packet& packet : buggy->ReceivedPackets()) {
        EXPECT_TRUE(packet == VERSION_REQUEST || packet == SENSOR_REQUEST);
    }
}

// A connection whose request waits on the robot is never closed for a newcomer: when all thirty
// wait, the newcomer is closed; when one is idle, that one makes room.
TEST_F(HostileClientTest, AConnectionThatWaitsIsNeverClosedToMakeRoom) {
    BuggyOptions options;
    options.ackTiming = AckTiming::Never;
    ConnectRobot(options);
    StartServer();
    std::vector<LoopbackClient> movers(ConnectionTable::SLOT_COUNT - 1);
    for (std::size_t job = 0; job < movers.size(); ++job) {
        ASSERT_TRUE(movers[job].Connect(server.BoundPort()));
        ASSERT_TRUE(movers[job].Send(Get("/Forwards/" + std::to_string(job + 1) + "/100")));
    }
    LoopbackClient idle = Client();
    ASSERT_TRUE(Eventually([&] {
        const std::string poll = Ask(idle, "/poll");
        return poll.find(" 29\n") != std::string::npos;
    })) << "the 29 moves never all waited";

    // The idle one makes room.
    LoopbackClient newcomer = Client();
    const std::string busy = Ask(newcomer, "/poll");
    EXPECT_TRUE(idle.ClosedByPeer());
    for (int job = 1; job <= 29; ++job) {
        // Appended piece by piece: GCC 12 at -O2 warns falsely (-Wrestrict) of " " + a string.
        std::string listed(" ");
        listed.append(std::to_string(job)).append(job == 29 ? "\n" : " ");
        EXPECT_NE(busy.find(listed), std::string::npos) << "job " << job << " lost its wait";
    }
    // The newcomer now waits too: thirty waits, and the next newcomer is closed.
    ASSERT_TRUE(newcomer.Send(Get("/Forwards/30/100")));
    ASSERT_TRUE(Eventually([&] {
        const std::vector<Packet> packets = buggy->ReceivedPackets();
        return std::count(packets.begin(), packets.end(), FORWARDS_100) == 30;
    }));
    LoopbackClient turnedAway = Client();
    (void)turnedAway.Send(Get("/poll"));
    EXPECT_TRUE(turnedAway.ClosedByPeer());
    for (LoopbackClient& mover : movers) EXPECT_TRUE(mover.Silent(0ms));
}

TEST_F(HostileClientTest, AConnectionIsClosedWhenItsRequestDoesNotComeWholeOrNothingIsAsked) {
    server.connectionBounds = {300ms, 600ms};
    BuggyOptions options;
    options.ackTiming = AckTiming::Never;
    ConnectRobot(options);
    StartServer();
    LoopbackClient half = Client();
    LoopbackClient idle = Client();
    LoopbackClient mover = Client();
    const auto start = Clock::now();
    ASSERT_EQ(Ask(idle, "/poll").rfind("HTTP/1.1 200 OK", 0), 0u);
    ASSERT_TRUE(mover.Send(Get("/Forwards/1/100")));
    ASSERT_TRUE(half.Send("GET /LEDOn/1 HTTP/1.1\r\n"));

    EXPECT_EQ(StatusLine(half.ReadAnswer(2s).value_or("<no answer>")),
              "HTTP/1.1 408 Request Timeout");
    EXPECT_GE(MillisecondsSince(start), 300);
    EXPECT_TRUE(half.ClosedByPeer());
    EXPECT_TRUE(idle.ClosedByPeer(2s));
    EXPECT_GE(MillisecondsSince(start), 600);
    EXPECT_TRUE(mover.Silent(100ms)) << "a waiting request holds its connection";
    LoopbackClient stopSign = Client();
    (void)Ask(stopSign, "/reset_all");
    EXPECT_EQ(mover.ReadAnswer().value_or("<no answer>"), COMMAND_ANSWER);
    // The stop sign's own poll asks for a frame once nothing is outstanding.
    EXPECT_EQ(RobotReceived(5), (std::vector<Packet>{VERSION_REQUEST, SENSOR_REQUEST, FORWARDS_100,
                                                     STOP_MOTORS, SENSOR_REQUEST}));
}

}  // namespace
