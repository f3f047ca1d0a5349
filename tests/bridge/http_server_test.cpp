#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge_server_fixture.h"
#include "poll_answer_bound.h"
#include "request_assembler.h"
#include "socket_api.h"
#include "socket_poll.h"
#include "stream_io.h"

namespace {

using namespace bridge_server_test;

TEST_F(BridgeServerTest, AnswersWithoutRobotByteForByteOnOneConnection) {
    StartServer();
    struct Case {
        const char* label;
        std::string request;
        const std::string& answer;
    };
    const Case cases[] = {
        {"policy", Get("/crossdomain.xml"), POLICY_ANSWER},
        {"editor's poll", Get("/poll"), NOT_CONNECTED_ANSWER},
        {"no segments", Get("/"), NOT_CONNECTED_ANSWER},
        {"not a command name", Get("/setmotors/1/2"), NOT_CONNECTED_ANSWER},
        {"reset_all without robot", Get("/reset_all"), NOT_CONNECTED_ANSWER},
        {"the version does not count", "GET /poll HTTP/1.0\r\n\r\n", NOT_CONNECTED_ANSWER},
        {"command", Get("/SetMotors/50/50"), COMMAND_ANSWER},
        {"motion counts for nothing", Get("/Forwards/100"), COMMAND_ANSWER},
    };
    LoopbackClient client = Client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto start = Clock::now();
        ASSERT_TRUE(client.Send(c.request));
        EXPECT_EQ(client.ReadAnswer().value_or("<no answer>"), c.answer);
        EXPECT_LT(MillisecondsSince(start), 1000);
        EXPECT_FALSE(server.MotorsMayRun());
    }
}

// A page in the pupil's browser reaches the loopback address too, by an image tag, a no-cors
// fetch or DNS rebinding; only the editor and local programs may drive the robot.
TEST_F(BridgeServerTest, RequestsFromWebPagesAreRefusedAndReachNothing) {
    std::mutex noticeLock;
    std::vector<std::string> notices;
    server.notice = [&](const std::string& line) {
        std::scoped_lock lock(noticeLock);
        notices.push_back(line);
    };
    ConnectRobot();
    StartServer();
    const std::string port = std::to_string(server.BoundPort());
    const std::string forbidden =
        "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
        "Content-Length: 46\r\n\r\nOnly the Scratch editor may drive the robot.\r\n";
    struct Case {
        const char* label;
        std::string headers;
        bool served;
    };
    const Case cases[] = {
        {"the editor's own request", "Host: 127.0.0.1:" + port + "\r\n", true},
        {"no Host at all", "", true},
        {"localhost", "Host: localhost:" + port + "\r\n", true},
        {"IPv6 loopback", "Host: [::1]:" + port + "\r\n", true},
        {"Origin null", "Host: 127.0.0.1:" + port + "\r\nOrigin: null\r\n", true},
        {"the Scratch site", "Host: 127.0.0.1:" + port + "\r\nOrigin: https://scratch.mit.edu\r\n",
         true},
        {"a rebinding host", "Host: attacker.example:" + port + "\r\n", false},
        {"a foreign origin", "Host: 127.0.0.1:" + port + "\r\nOrigin: http://attacker.example\r\n",
         false},
        {"the same page again", "Origin: http://attacker.example\r\n", false},
        {"a cross-site fetch with a loopback host",
         "Host: 127.0.0.1:" + port + "\r\nSec-Fetch-Site: cross-site\r\n", false},
    };
    // Each case turns a different LED on, so what reached the robot tells the cases apart. A
    // refusal ends its connection: a browser sends a page's next request over the one it has.
    std::vector<Packet> expected{VERSION_REQUEST};
    for (std::uint8_t led = 0; led < std::size(cases); ++led) {
        const Case& row = cases[led];
        SCOPED_TRACE(row.label);
        LoopbackClient client = Client();
        ASSERT_TRUE(client.Send("GET /LEDOn/" + std::to_string(led) + " HTTP/1.1\r\n" +
                                row.headers + "\r\n"));
        EXPECT_EQ(client.ReadAnswer().value_or("<no answer>"),
                  row.served ? COMMAND_ANSWER : forbidden);
        if (row.served) {
            expected.push_back({0x00, 0x01, led});
        } else {
            EXPECT_TRUE(client.ClosedByPeer());
        }
    }
    LoopbackClient client = Client();
    EXPECT_EQ(Ask(client, "/LEDOff/0"), COMMAND_ANSWER);
    expected.push_back({0x00, 0x02, 0x00});
    EXPECT_EQ(RobotReceived(expected.size()), expected);

    std::scoped_lock lock(noticeLock);
    EXPECT_EQ(notices,
              (std::vector<std::string>{
                  "Refused a request from a web page (attacker.example): only the Scratch "
                  "editor may drive the robot.\r\n",
                  "Refused a request from a web page (address unknown): only the Scratch editor "
                  "may drive the robot.\r\n",
              }));
}

TEST_F(BridgeServerTest, PolicyNeverReachesTheRobot) {
    ConnectRobot();
    StartServer();
    LoopbackClient client = Client();
    EXPECT_EQ(Ask(client, "/crossdomain.xml"), POLICY_ANSWER);
    (void)Ask(client, "/poll");
    EXPECT_EQ(RobotReceived(2), (std::vector<Packet>{VERSION_REQUEST, SENSOR_REQUEST}));
}

TEST_F(BridgeServerTest, PollAsksForAFrameAndReportsTheOneStoredBeforeIt) {
    ConnectRobot();
    StartServer();
    LoopbackClient client = Client();

    (void)Ask(client, "/poll");
    // The buggy's frame is the first since the connect reset every slot to 0.
    ASSERT_TRUE(Eventually([&] { return link.ReadSensors().sensors != SensorSnapshot{}; }));

    const std::string stored = StoredReport();
    EXPECT_EQ(Ask(client, "/poll"), HEAD + stored);
    EXPECT_EQ(RobotReceived(3),
              (std::vector<Packet>{VERSION_REQUEST, SENSOR_REQUEST, SENSOR_REQUEST}));
}

TEST_F(BridgeServerTest, MotionIsAnsweredAfterTheAcknowledgementAndAFreshFrame) {
    BuggyOptions options;
    options.ackTiming = AckTiming::AfterDelay;
    options.ackDelay = 150ms;
    ConnectRobot(options);
    StartServer();
    LoopbackClient client = Client();

    const auto start = Clock::now();
    EXPECT_EQ(Ask(client, "/Forwards/100"), COMMAND_ANSWER);
    EXPECT_GE(MillisecondsSince(start), 150);
    // Woken by the acknowledgement and the frame, not by the 30 s bound.
    EXPECT_LT(MillisecondsSince(start), 1000);
    // Only the receive thread sets it, after the server cleared it: the frame came first.
    EXPECT_TRUE(link.SensorsFresh());
    EXPECT_FALSE(server.MotorsMayRun()) << "the move is still counted";
    EXPECT_EQ(RobotReceived(3),
              (std::vector<Packet>{VERSION_REQUEST, FORWARDS_100, SENSOR_REQUEST}));
}

TEST_F(BridgeServerTest, LostAcknowledgementIsGivenUpAtTheBound) {
    BuggyOptions options;
    options.ackTiming = AckTiming::Never;
    ConnectRobot(options);
    server.moveAckBound = 300ms;
    std::mutex noticeLock;
    std::vector<std::string> notices;
    server.notice = [&](const std::string& line) {
        std::scoped_lock lock(noticeLock);
        notices.push_back(line);
    };
    StartServer();
    LoopbackClient client = Client();

    const auto start = Clock::now();
    EXPECT_EQ(Ask(client, "/Forwards/100"), COMMAND_ANSWER);
    EXPECT_GE(MillisecondsSince(start), 300);
    EXPECT_LT(MillisecondsSince(start), 3000);

    // Regression: the lost acknowledgement stayed counted, so every later command waited the
    // whole bound again and polls went without a report until the robot was reconnected.
    EXPECT_FALSE(server.MotorsMayRun());
    const std::string poll = Ask(client, "/poll");
    EXPECT_EQ(poll.rfind(HEAD + "Content-Length: ", 0), 0u) << poll;
    EXPECT_NE(poll.find("\r\n\r\nReadSwitch/0 "), std::string::npos) << poll;
    const auto next = Clock::now();
    EXPECT_EQ(Ask(client, "/SetMotors/0/0"), COMMAND_ANSWER);
    EXPECT_LT(MillisecondsSince(next), 250);
    // The motion's own frame request, then the poll's.
    EXPECT_EQ(RobotReceived(5), (std::vector<Packet>{VERSION_REQUEST, FORWARDS_100, SENSOR_REQUEST,
                                                     SENSOR_REQUEST, STOP_MOTORS}));
    // The log names the block the robot left without an answer.
    std::scoped_lock lock(noticeLock);
    EXPECT_EQ(notices, std::vector<std::string>{
                           "The robot did not say it had finished \"Forwards 100\" within 300 ms, "
                           "so Norvane ended that block without it.\r\n"});
}

TEST_F(BridgeServerTest, LosingTheRobotEndsTheMotionWaitAtOnce) {
    struct Case {
        const char* label;
        void (*lose)(BTZembrolitavance&);
    };
    const Case cases[] = {
        {"disconnect", [](BTZembrolitavance& l) { (void)l.Disconnect(); }},
        {"drop after error", [](BTZembrolitavance& l) { l.DropAfterError(); }},
    };
    BuggyOptions options;
    options.ackTiming = AckTiming::Never;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        server.Stop();
        ConnectRobot(options);
        StartServer();
        LoopbackClient client = Client();
        ASSERT_TRUE(client.Send(Get("/Forwards/100")));
        ASSERT_EQ(RobotReceived(2).size(), 2u);

        const auto start = Clock::now();
        c.lose(link);
        EXPECT_EQ(client.ReadAnswer(2s).value_or("<no answer in 2 s>"), COMMAND_ANSWER);
        EXPECT_LT(MillisecondsSince(start), 1000);
    }
}

TEST_F(BridgeServerTest, NoteIsAnsweredNoSoonerThanItsDuration) {
    ConnectRobot();
    StartServer();
    LoopbackClient client = Client();
    const auto start = Clock::now();
    EXPECT_EQ(Ask(client, "/PlayNote/440/500"), COMMAND_ANSWER);
    EXPECT_GE(MillisecondsSince(start), 500);
    EXPECT_LT(MillisecondsSince(start), 2000);
    EXPECT_EQ(RobotReceived(2)[1], (Packet{0x00, 0x1D, 0xB8, 0x01, 0xF4, 0x01}));
}

TEST_F(BridgeServerTest, StopEndsAWaitPromptly) {
    struct Case {
        const char* label;
        AckTiming ackTiming;
        const char* path;
    };
    const Case cases[] = {
        {"motion the robot never acknowledges", AckTiming::Never, "/Forwards/100"},
        // -1 is 0xFFFF: 65.535 s read as unsigned, not a negative or empty pause.
        {"the longest note", AckTiming::WhenMotionEnds, "/PlayNote/440/-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BuggyOptions options;
        options.ackTiming = c.ackTiming;
        ConnectRobot(options);
        StartServer();
        LoopbackClient client = Client();
        ASSERT_TRUE(client.Send(Get(c.path)));
        EXPECT_TRUE(client.Silent(300ms));

        const auto start = Clock::now();
        server.Stop();
        EXPECT_LT(MillisecondsSince(start), 1000);
        EXPECT_EQ(server.BoundPort(), 0);
        (void)link.Disconnect();
    }
}

TEST_F(BridgeServerTest, RequestsAreTakenWholeHoweverTheyArrive) {
    StartServer();
    struct Row {
        const char* label;
        std::vector<std::string> writes;
        std::vector<std::string> answers;
    };
    const Row rows[] = {
        {"two requests in one write",
         {Get("/poll") + Get("/SetMotors/1/1")},
         {NOT_CONNECTED_ANSWER, COMMAND_ANSWER}},
        {"one request in two writes",
         {"GET /crossdom", "ain.xml HTTP/1.1\r\nHost: x\r\n\r\n"},
         {POLICY_ANSWER}},
        {"split inside the empty line",
         {"GET /SetMotors/1/1 HTTP/1.1\r\n\r", "\n"},
         {COMMAND_ANSWER}},
        {"the end of one and the whole of the next",
         {"GET /poll HT", "TP/1.1\r\n\r\n" + Get("/poll")},
         {NOT_CONNECTED_ANSWER, NOT_CONNECTED_ANSWER}},
        {"a request of exactly 10000 bytes",
         {"GET /SetMotors/1/1 HTTP/1.1\r\nX: " + std::string(10000 - 36, 'x') + "\r\n\r\n"},
         {COMMAND_ANSWER}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        LoopbackClient client = Client();
        for (std::size_t write = 0; write < row.writes.size(); ++write) {
            ASSERT_TRUE(client.Send(row.writes[write]));
            // Half a request gets no answer. The system may still glue the next write to this
            // one; every split of the bytes is RequestAssembler's own test.
            if (write + 1 < row.writes.size()) {
                EXPECT_TRUE(client.Silent(30ms));
            }
        }
        for (const std::string& answer : row.answers) {
            EXPECT_EQ(client.ReadAnswer().value_or("<no answer>"), answer);
        }
        EXPECT_TRUE(client.Silent(200ms));
    }
}

TEST_F(BridgeServerTest, AnswersOnAConnectionKeepTheOrderOfItsRequests) {
    StartServer();
    LoopbackClient client = Client();
    const auto start = Clock::now();
    // The note waits; the poll behind it on the same connection is answered after it.
    ASSERT_TRUE(client.Send(Get("/PlayNote/2/440/300") + Get("/poll")));
    EXPECT_EQ(client.ReadAnswer().value_or("<no answer>"), COMMAND_ANSWER);
    EXPECT_GE(MillisecondsSince(start), 300);
    EXPECT_EQ(client.ReadAnswer().value_or("<no answer>"), NOT_CONNECTED_ANSWER);
}

TEST_F(BridgeServerTest, ResetAllStopsTheMotorsAndAnswersAsAPoll) {
    ConnectRobot();
    StartServer();
    LoopbackClient client = Client();
    const std::string answer = Ask(client, "/reset_all");
    EXPECT_EQ(answer.rfind(HEAD + "Content-Length: ", 0), 0u) << answer;
    EXPECT_TRUE(answer.ends_with("\nGetAPIVersion 3\n\r\n")) << answer;
    EXPECT_EQ(RobotReceived(3),
              (std::vector<Packet>{VERSION_REQUEST, STOP_MOTORS, SENSOR_REQUEST}));
}

// The line after the eighteen sensor lines that lists the waiting jobs, or "" when there is none.
std::string BusyLine(const std::string& answer) {
    const auto at = answer.find("\n_busy ");
    if (at == std::string::npos) return "";
    return answer.substr(at + 1, answer.find('\n', at + 1) - at - 1);
}

TEST_F(BridgeServerTest, PollsAreAnsweredAtOnceWhileAMotionWaits) {
    const std::chrono::milliseconds pollBound = PollAnswerBound(100ms);
    BuggyOptions options;
    options.ackTiming = AckTiming::AfterDelay;
    // The last poll, asked before 400 ms, is answered while the move still waits.
    options.ackDelay = 500ms + pollBound;
    ConnectRobot(options);
    StartServer();
    LoopbackClient mover = Client();
    LoopbackClient editor = Client();

    const auto start = Clock::now();
    ASSERT_TRUE(mover.Send(Get("/Forwards/7/100")));
    ASSERT_EQ(RobotReceived(2).size(), 2u);
    std::vector<long long> waits;
    while (MillisecondsSince(start) < 400) {
        const auto asked = Clock::now();
        const std::string answer = Ask(editor, "/poll");
        waits.push_back(MillisecondsSince(asked));
        ASSERT_TRUE(answer.ends_with("\nGetAPIVersion 3\n_busy 7\n\r\n")) << answer;
    }
    std::sort(waits.begin(), waits.end());
    EXPECT_LT(waits[waits.size() / 2], 10) << "the middle poll's wait, in ms";
    EXPECT_LT(waits.back(), pollBound.count()) << "the longest poll's wait, in ms";
    // While the move is outstanding the robot is asked for nothing.
    EXPECT_EQ(buggy->ReceivedPackets(), (std::vector<Packet>{VERSION_REQUEST, FORWARDS_100}));

    EXPECT_EQ(mover.ReadAnswer(3s).value_or("<no answer>"), COMMAND_ANSWER);
    EXPECT_GE(MillisecondsSince(start), options.ackDelay.count());
    EXPECT_TRUE(link.SensorsFresh()) << "answered before the fresh frame was stored";
    const std::string after = Ask(editor, "/poll");
    EXPECT_TRUE(after.ends_with("\nGetAPIVersion 3\n\r\n")) << after;
    EXPECT_EQ(RobotReceived(4),
              (std::vector<Packet>{VERSION_REQUEST, FORWARDS_100, SENSOR_REQUEST, SENSOR_REQUEST}));
}

TEST_F(BridgeServerTest, ResetAllStopsAtOnceAndAnswersEveryWaitingRequest) {
    BuggyOptions options;
    options.ackTiming = AckTiming::Never;
    ConnectRobot(options);
    StartServer();
    LoopbackClient mover = Client();
    LoopbackClient singer = Client();
    LoopbackClient stopSign = Client();
    ASSERT_TRUE(mover.Send(Get("/Forwards/4/100")));
    ASSERT_TRUE(singer.Send(Get("/PlayNote/5/440/20000")));
    ASSERT_EQ(RobotReceived(3).size(), 3u);
    EXPECT_EQ(BusyLine(Ask(stopSign, "/poll")), "_busy 4 5");

    const auto start = Clock::now();
    const std::string answer = Ask(stopSign, "/reset_all");
    EXPECT_LT(MillisecondsSince(start), 100);
    EXPECT_TRUE(answer.ends_with("\nGetAPIVersion 3\n\r\n")) << "no job is left: " << answer;
    EXPECT_EQ(mover.ReadAnswer(500ms).value_or("<no answer>"), COMMAND_ANSWER);
    EXPECT_EQ(singer.ReadAnswer(500ms).value_or("<no answer>"), COMMAND_ANSWER);
    EXPECT_FALSE(server.MotorsMayRun());
    // The motors stop before anything else goes to the robot; the poll's own sensor request may
    // follow, since nothing is outstanding any more.
    const std::vector<Packet> received = RobotReceived(5);
    ASSERT_GE(received.size(), 4u);
    EXPECT_EQ(received[3], STOP_MOTORS);
    EXPECT_EQ(received.back(), SENSOR_REQUEST);

    // The connections are served again, in order.
    EXPECT_EQ(Ask(mover, "/SetMotors/0/0"), COMMAND_ANSWER);
    EXPECT_EQ(BusyLine(Ask(singer, "/poll")), "");
}

TEST_F(BridgeServerTest, AWaitingRequestDoesNotHoldTheOther29Connections) {
    const std::chrono::milliseconds pollsBound = PollAnswerBound(1000ms);
    BuggyOptions options;
    options.ackTiming = AckTiming::AfterDelay;
    // Longer than the polls may take, so that the move is still unanswered after them: polls
    // held by the move would come only after its answer.
    options.ackDelay = pollsBound + 500ms;
    ConnectRobot(options);
    StartServer();
    LoopbackClient mover = Client();
    // Each served once first: the listener's short backlog would make a burst of connections
    // wait for the system's retry.
    std::vector<LoopbackClient> editors(29);
    for (LoopbackClient& editor : editors) {
        ASSERT_TRUE(editor.Connect(server.BoundPort()));
        ASSERT_EQ(BusyLine(Ask(editor, "/poll")), "");
    }
    ASSERT_TRUE(mover.Send(Get("/Backwards/9/50")));
    // The robot has the move, so the server has parked it: the version request, one sensor
    // request for each poll, then the move.
    const Packet backwards{0x00, 0x0A, 0x32, 0x00};
    const std::vector<Packet> packets = RobotReceived(1 + editors.size() + 1);
    ASSERT_NE(std::find(packets.begin(), packets.end(), backwards), packets.end());

    const auto start = Clock::now();
    for (int round = 0; round < 3; ++round) {
        for (LoopbackClient& editor : editors) {
            ASSERT_EQ(BusyLine(Ask(editor, "/poll")), "_busy 9");
        }
    }
    EXPECT_LT(MillisecondsSince(start), pollsBound.count()) << "87 polls";
    // Its acknowledgement is due 500 ms after the polls' bound: nothing may come before.
    EXPECT_TRUE(mover.Silent(200ms));
    EXPECT_EQ(mover.ReadAnswer(2 * options.ackDelay).value_or("<no answer>"), COMMAND_ANSWER);
}

// An editor that ends the connection of a waiting request has given that request up, however
// it ends it: the connection is let go at once and its job leaves the busy list, so that thirty
// such editors never lock out the ones after them. The real editor never half-closes; a program
// that does gets no answer to a request that waits.
TEST_F(BridgeServerTest, EndingTheConnectionOfAWaitingRequestLetsItGoAtOnce) {
    struct Row {
        const char* label;
        void (*end)(UniqueSocket&);
    };
    const Row rows[] = {
        {"closed", [](UniqueSocket& editor) { editor.reset(); }},
        {"reset",
         [](UniqueSocket& editor) {
             EXPECT_TRUE(ResetOnClose(editor.get()));
             editor.reset();
         }},
        {"half-closed", [](UniqueSocket& editor) { EXPECT_TRUE(ShutSending(editor.get())); }},
    };
    BuggyOptions options;
    options.ackTiming = AckTiming::Never;  // the moves wait for the whole 30 s bound
    ConnectRobot(options);
    StartServer();
    LoopbackClient watcher = Client();
    int job = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        for (int editors = 0; editors < 30; ++editors) {
            const std::string busy = "_busy " + std::to_string(++job);
            UniqueSocket editor = ConnectToLoopback(server.BoundPort());
            ASSERT_TRUE(editor);
            ASSERT_TRUE(SendAll(editor.get(), Get("/Forwards/" + std::to_string(job) + "/100")));
            ASSERT_TRUE(Eventually([&] { return BusyLine(Ask(watcher, "/poll")) == busy; }))
                << "job " << job << " never waited";
            row.end(editor);
            ASSERT_TRUE(Eventually([&] { return BusyLine(Ask(watcher, "/poll")).empty(); }))
                << "job " << job << " still listed after its editor ended the connection";
            if (editor) {
                // Half-closed: the server has ended its side too, without an answer.
                pollfd entry{editor.get(), POLLIN, 0};
                ASSERT_EQ(PollSockets(&entry, 1, 2000), 1);
                std::uint8_t byte[1];
                EXPECT_EQ(ReadSome(editor.get(), byte).count, 0);
            }
        }
    }
    LoopbackClient newcomer = Client();
    EXPECT_EQ(Ask(newcomer, "/SetMotors/0/0"), COMMAND_ANSWER);
}

// Requests that a gone editor sent behind a waiting one are never served: nobody would read
// their answers, and they must not drive the robot. More than a request's worth of them is
// queued, so that the server has stopped reading ahead on that connection and may learn that
// the editor is gone only when the waiting answer cannot be sent.
TEST_F(BridgeServerTest, RequestsBehindTheWaitingOneOfAGoneEditorNeverReachTheRobot) {
    BuggyOptions options;
    options.ackTiming = AckTiming::AfterDelay;
    options.ackDelay = 300ms;
    ConnectRobot(options);
    StartServer();
    UniqueSocket gone = ConnectToLoopback(server.BoundPort());
    ASSERT_TRUE(gone);
    LoopbackClient other = Client();
    std::string pipeline = Get("/Forwards/1/100");
    while (pipeline.size() < 2 * RequestAssembler::MAX_REQUEST_BYTES) {
        pipeline += Get("/LCDClear/1");
    }
    ASSERT_TRUE(SendAll(gone.get(), pipeline));
    ASSERT_EQ(RobotReceived(2), (std::vector<Packet>{VERSION_REQUEST, FORWARDS_100}));
    ASSERT_TRUE(ResetOnClose(gone.get()));
    gone.reset();

    // The other editor's move is acknowledged after the gone editor's, so both waits end in the
    // same pass; its next request is served after whatever the server still serves of the gone
    // editor's.
    EXPECT_EQ(Ask(other, "/Forwards/2/100"), COMMAND_ANSWER);
    EXPECT_EQ(Ask(other, "/LEDOff/1"), COMMAND_ANSWER);
    const Packet ledOff{0x00, 0x02, 0x01};
    // Answered once written: the robot has it, and everything written before it, soon after.
    std::vector<Packet> packets;
    ASSERT_TRUE(Eventually([&] {
        packets = buggy->ReceivedPackets();
        return std::find(packets.begin(), packets.end(), ledOff) != packets.end();
    }));
    EXPECT_EQ(
        std::count_if(packets.begin(), packets.end(),
                      [](const Packet& packet) { return packet.size() > 1 && packet[1] == 0x10; }),
        0)
        << "LCDClear requests of the gone editor reached the robot";
}

TEST_F(BridgeServerTest, PollsCarryTheJobOfAWaitingNote) {
    struct Row {
        const char* label;
        bool robot;
        const char* note;
        std::string pollAnswer;  // "" for a sensor report, checked by its _busy line
        const char* busy;
    };
    const Row rows[] = {
        {"robot connected", true, "/PlayNote/12/440/400", "", "_busy 12"},
        // The editor must still see the job, or the block ends before its note does.
        {"no robot", false, "/PlayNote/12/440/400",
         HEAD + "Content-Length: 63\r\n\r\n_problem The Zembrolitavance Buggy is not connected."
                "\r\n_busy 12\n",
         ""},
        {"a note without a job id", false, "/PlayNote/440/400", NOT_CONNECTED_ANSWER, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        server.Stop();
        (void)link.Disconnect();
        if (row.robot) ConnectRobot();
        StartServer();
        LoopbackClient singer = Client();
        LoopbackClient editor = Client();
        const auto start = Clock::now();
        ASSERT_TRUE(singer.Send(Get(row.note)));
        // The editor polls while the note sounds: each poll is answered at once, and from the
        // one after the note was taken on, every answer carries the note's job.
        std::string answer;
        int polls = 0;
        for (bool listed = false; MillisecondsSince(start) < 300; ++polls) {
            const auto asked = Clock::now();
            answer = Ask(editor, "/poll");
            EXPECT_LT(MillisecondsSince(asked), PollAnswerBound(100ms).count());
            const bool lists =
                row.pollAnswer.empty() ? BusyLine(answer) == row.busy : answer == row.pollAnswer;
            EXPECT_FALSE(listed && !lists) << "poll " << polls << ": " << answer;
            listed = listed || lists;
        }
        EXPECT_GE(polls, 3);
        if (row.pollAnswer.empty()) {
            EXPECT_EQ(BusyLine(answer), row.busy) << answer;
        } else {
            EXPECT_EQ(answer, row.pollAnswer);
        }
        EXPECT_EQ(singer.ReadAnswer(2s).value_or("<no answer>"), COMMAND_ANSWER);
        EXPECT_GE(MillisecondsSince(start), 400);
        EXPECT_EQ(BusyLine(Ask(editor, "/poll")), "");
    }
}

// Until the robot's version is settled, nothing but the version request reaches it: commands
// wait, polls are answered, and once the version has come the commands go out in the order they
// came. Regression: they went out at once, and the robot's answer to one could be taken for the
// version.
TEST_F(BridgeServerTest, NothingReachesTheRobotBeforeItsVersion) {
    ScriptedRobot robot;
    link.AttachSimulator(&robot);
    StartServer();
    // Served once each, so that their slots follow the order of connecting.
    LoopbackClient lamp = Client();
    LoopbackClient mover = Client();
    LoopbackClient editor = Client();
    for (LoopbackClient* client : {&lamp, &mover, &editor}) {
        ASSERT_EQ(Ask(*client, "/poll"), NOT_CONNECTED_ANSWER);
    }
    std::atomic<bool> connected{false};
    std::jthread window([&] { connected.store(link.Connect(LinkTarget::Simulator())); });
    ASSERT_EQ(robot.Receive(2), VERSION_REQUEST);

    ASSERT_TRUE(lamp.Send(Get("/LEDOn/1")));
    ASSERT_TRUE(mover.Send(Get("/Forwards/4/100")));
    // The polls go on, and list the motion that waits; the robot is asked for no frame.
    bool listed = false;
    for (int poll = 0; poll < 200 && !listed; ++poll) {
        listed = BusyLine(Ask(editor, "/poll")) == "_busy 4";
    }
    ASSERT_TRUE(listed);
    // Had the lamp's or the motion's packet gone out, it would be at the robot within this.
    pollfd atRobot{robot.robotEnd.get(), POLLIN, 0};
    EXPECT_EQ(PollSockets(&atRobot, 1, 100), 0) << "something reached the robot before its version";
    EXPECT_TRUE(lamp.Silent(0ms)) << "answered before its packet went out";

    robot.Send({VERSION_REPLY});
    window.join();
    ASSERT_TRUE(connected.load());
    EXPECT_EQ(robot.Receive(7), (Packet{0x00, 0x01, 0x01, 0x00, 0x09, 0x64, 0x00}))
        << "the lamp first, then the motion";
    EXPECT_EQ(lamp.ReadAnswer(2s).value_or("<no answer>"), COMMAND_ANSWER);
    EXPECT_TRUE(mover.Silent(100ms)) << "answered before its acknowledgement";
    robot.Send({ACKNOWLEDGEMENT});
    EXPECT_EQ(robot.Receive(2), SENSOR_REQUEST);
    robot.Send(Packet(SENSOR_FRAME_SIZE, SENSOR_FRAME_MARKER));
    EXPECT_EQ(mover.ReadAnswer(2s).value_or("<no answer>"), COMMAND_ANSWER);
    EXPECT_FALSE(server.MotorsMayRun());
    EXPECT_EQ(link.ReadSensors().apiVersion, VERSION_REPLY);
    (void)link.Disconnect();
}

// A robot that does not answer the version request is let go when its wait ends: a motion sent
// meanwhile never reaches it, and is answered then. Regression: such a robot was taken as ready,
// the motion went out, and each block waited for an acknowledgement the robot might never send.
TEST_F(BridgeServerTest, MotionDuringAnUnansweredVersionRequestIsAnsweredWhenTheRobotIsLetGo) {
    BuggyOptions options;
    options.answersVersion = false;
    buggy.emplace(options);
    link.AttachSimulator(&*buggy);
    link.SetVersionWait(300ms);
    server.moveAckBound = 5s;
    StartServer();
    std::atomic<bool> connected{true};
    std::jthread window([&] { connected.store(link.Connect(LinkTarget::Simulator())); });
    ASSERT_EQ(RobotReceived(1), std::vector<Packet>{VERSION_REQUEST});

    LoopbackClient mover = Client();
    ASSERT_TRUE(mover.Send(Get("/Forwards/4/100")));
    // Well before the acknowledgement bound.
    EXPECT_EQ(mover.ReadAnswer(3s).value_or("<no answer in 3 s>"), COMMAND_ANSWER);
    window.join();
    EXPECT_FALSE(connected.load());
    EXPECT_FALSE(link.StreamOpen());
    EXPECT_FALSE(server.MotorsMayRun());
    EXPECT_EQ(Ask(mover, "/poll"), NOT_CONNECTED_ANSWER);
    EXPECT_EQ(RobotReceived(2), std::vector<Packet>{VERSION_REQUEST});
}

// A robot that does one move at a time acknowledges each when it ends: each script's block
// ends at its own move's end. Regression: the first ended only with the second, and the polls
// in between listed both.
TEST_F(BridgeServerTest, EachMotionEndsAtItsOwnAcknowledgement) {
    BuggyOptions options;
    options.inOrder = true;
    ConnectRobot(options);
    StartServer();
    LoopbackClient first = Client();
    LoopbackClient second = Client();
    LoopbackClient editor = Client();
    const auto start = Clock::now();
    ASSERT_TRUE(first.Send(Get("/Forwards/11/10")));  // 400 ms
    ASSERT_EQ(RobotReceived(2).size(), 2u);
    ASSERT_TRUE(second.Send(Get("/Left/12/72")));  // 400 ms more
    ASSERT_EQ(RobotReceived(3).size(), 3u);
    EXPECT_EQ(BusyLine(Ask(editor, "/poll")), "_busy 11 12");

    EXPECT_EQ(first.ReadAnswer(3s).value_or("<no answer>"), COMMAND_ANSWER);
    EXPECT_GE(MillisecondsSince(start), 400);
    EXPECT_EQ(BusyLine(Ask(editor, "/poll")), "_busy 12") << "the second move is under way";
    EXPECT_TRUE(second.Silent(200ms)) << "answered with the first";
    EXPECT_EQ(second.ReadAnswer(3s).value_or("<no answer>"), COMMAND_ANSWER);
    EXPECT_GE(MillisecondsSince(start), 800);
    EXPECT_EQ(BusyLine(Ask(editor, "/poll")), "");
    EXPECT_FALSE(server.MotorsMayRun());
}

// Regression: when one motion's acknowledgement bound passed, every move was given up, and a
// motion the robot had not started yet was answered with it.
TEST_F(BridgeServerTest, AnAcknowledgementBoundEndsItsOwnMotionOnly) {
    BuggyOptions options;
    options.inOrder = true;
    ConnectRobot(options);
    server.moveAckBound = 500ms;
    StartServer();
    LoopbackClient first = Client();
    LoopbackClient second = Client();
    LoopbackClient editor = Client();
    const auto start = Clock::now();
    ASSERT_TRUE(first.Send(Get("/Forwards/4/50")));  // 2 s
    ASSERT_EQ(RobotReceived(2).size(), 2u);
    // The second script starts a little later, as the editor polls: its bound passes later.
    while (MillisecondsSince(start) < 300) ASSERT_EQ(BusyLine(Ask(editor, "/poll")), "_busy 4");
    ASSERT_TRUE(second.Send(Get("/Right/5/90")));
    ASSERT_EQ(RobotReceived(3).size(), 3u);

    EXPECT_EQ(first.ReadAnswer(3s).value_or("<no answer>"), COMMAND_ANSWER);
    EXPECT_EQ(BusyLine(Ask(editor, "/poll")), "_busy 5");
    // Its own bound passes 300 ms after the first's.
    EXPECT_TRUE(second.Silent(150ms)) << "given up with the first";
    EXPECT_TRUE(server.MotorsMayRun()) << "the second move is still the robot's";
}

class SafetyStopTest : public BridgeServerTest {
  protected:
    void StartWatched() {
        server.editorSilenceBound = 100ms;
        server.notice = [this](const std::string& line) {
            {
                std::scoped_lock lock(noticesLock);
                notices.push_back(line);
            }
            noticed.notify_all();
        };
        StartServer();
    }
    // The notices once there are `count` of them, or those there are after 2 s.
    std::vector<std::string> Notices(std::size_t count) {
        std::unique_lock lock(noticesLock);
        noticed.wait_for(lock, 2s, [&] { return notices.size() >= count; });
        return notices;
    }

    std::mutex noticesLock;
    std::condition_variable noticed;
    std::vector<std::string> notices;
};

// The editor closed or crashed while the buggy drove: the server stops the motors itself, says
// so, and does it again once an editor has driven them again. When exactly, and when not, is
// WaitingRequests' test; this one is the whole road, from the request to the robot and the log.
TEST_F(SafetyStopTest, MotorsStopWhenTheEditorFallsSilent) {
    struct Row {
        const char* label;
        const char* path;
        Packet packet;
    };
    const Row rows[] = {
        {"motors set running", "/SetMotors/40/40", {0x00, 0x05, 0x28, 0x00, 0x28, 0x00}},
        {"a move in flight", "/Forwards/1/100", FORWARDS_100},
    };
    BuggyOptions options;
    options.ackTiming = AckTiming::Never;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        server.Stop();
        (void)link.Disconnect();
        notices.clear();
        ConnectRobot(options);
        StartWatched();
        const std::string silent(HTTPServer::EDITOR_SILENT_LINE);

        LoopbackClient editor = Client();
        const auto start = Clock::now();
        ASSERT_TRUE(editor.Send(Get(row.path)));
        EXPECT_EQ(Notices(1), std::vector<std::string>{silent});
        EXPECT_GE(MillisecondsSince(start), 100);
        EXPECT_EQ(RobotReceived(3),
                  (std::vector<Packet>{VERSION_REQUEST, row.packet, STOP_MOTORS}));

        // The editor drives again, on a new connection as a reopened editor would.
        LoopbackClient again = Client();
        ASSERT_TRUE(again.Send(Get("/SetMotors/40/40")));
        EXPECT_EQ(Notices(2), (std::vector<std::string>{silent, silent}));
        const std::vector<Packet> received = RobotReceived(5);
        ASSERT_EQ(received.size(), 5u);
        EXPECT_EQ(received.back(), STOP_MOTORS);
    }
}

// The robot's end of the link stops reading (its firmware hung, the radio link stuck), so the
// stream to it fills up. The test stands in for the window: it hears of the loss and drops the
// link as the window does.
class StuckRobotTest : public BridgeServerTest {
  protected:
    void SetUp() override {
        log.AttachPane(&pane);
        link.SetLog(&log);
        link.SetErrorNotifier(&notifier);
        stuck.LeaveLittleRoom();
        link.AttachSimulator(&stuck);
        std::jthread robot([this] {
            EXPECT_EQ(stuck.Receive(2), VERSION_REQUEST);
            stuck.Send({3});
        });
        ASSERT_TRUE(link.Connect(LinkTarget::Simulator()));
    }
    void TearDown() override {
        // A write still blocked on the robot fails once its end has gone, so nothing hangs.
        stuck.robotEnd.reset();
        server.Stop();
        (void)link.Disconnect();
        link.SetErrorNotifier(nullptr);
        link.SetLog(nullptr);
    }

    CapturingPane pane;
    COutputLog log;
    RecordingNotifier notifier;
    ScriptedRobot stuck;
};

// No editor is held for longer than the link's write bound, the stop sign included: the link is
// given up as lost and says so in the log, the window drops it, and from the first failed write
// on, every request is answered at once.
TEST_F(StuckRobotTest, ARobotThatStopsTakingBytesHoldsNoEditor) {
    StartServer();
    LoopbackClient editor = Client();
    const auto answerBound = BTDevice::WRITE_BOUND + 1s;
    // Each poll asks the robot for a frame; the requests pile up until one finds no room. The
    // receive thread tells of the loss soon after that poll; those in between fail at once.
    for (int polls = 0; notifier.Codes().empty(); ++polls) {
        ASSERT_LT(polls, 100000) << "the stream never filled up";
        ASSERT_TRUE(editor.Send(Get("/poll")));
        ASSERT_TRUE(editor.ReadAnswer(answerBound).has_value())
            << "poll " << polls << " held for longer than " << answerBound.count() << " ms";
    }
    ASSERT_TRUE(notifier.WaitForFirst(2s));
    EXPECT_EQ(notifier.Codes(), std::vector<int>{LINK_STOPPED_TAKING_COMMANDS});

    // Before the window has dropped the link, the stop sign's motor stop fails at once.
    const auto stopSign = Clock::now();
    const std::string answer = Ask(editor, "/reset_all");
    EXPECT_LT(MillisecondsSince(stopSign), BTDevice::WRITE_BOUND.count() / 2);
    EXPECT_EQ(answer.rfind(HEAD + "Content-Length: ", 0), 0u) << answer;

    // The window's handling of the notice.
    const int code = notifier.Codes().front();
    EXPECT_EQ(link.ReportError(code), code);
    link.DropAfterError();
    ASSERT_GE(pane.texts.size(), 2u);
    EXPECT_EQ(
        std::vector<std::string>(pane.texts.end() - 2, pane.texts.end()),
        (std::vector<std::string>{std::string(STOPPED_TAKING_COMMANDS_LINE), "Disconnected\r\n"}));
    const auto afterDrop = Clock::now();
    EXPECT_EQ(Ask(editor, "/reset_all"), NOT_CONNECTED_ANSWER);
    EXPECT_EQ(Ask(editor, "/SetMotors/50/50"), COMMAND_ANSWER);
    EXPECT_LT(MillisecondsSince(afterDrop), BTDevice::WRITE_BOUND.count() / 2);
}

}  // namespace
