#include "bt_zembrolitavance.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stop_token>
#include <thread>

#include "link_test_support.h"
#include "system_error_text.h"
#include "tcp_listener.h"
#include "tcp_robot_server.h"
#include "virtual_buggy.h"

namespace {

#if defined(_WIN32)
constexpr int CONNECTION_RESET = WSAECONNRESET;
#else
constexpr int CONNECTION_RESET = ECONNRESET;
#endif

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t VERSION = 7;

Bytes FrameBytes(std::uint8_t fill) {
    Bytes frame(SENSOR_FRAME_SIZE, fill);
    frame[0] = SENSOR_FRAME_MARKER;
    return frame;
}

SensorSnapshot Decoded(const Bytes& frame) {
    return DecodeSensorFrame(
        std::span<const std::uint8_t, SENSOR_FRAME_SIZE>(frame.data(), SENSOR_FRAME_SIZE));
}

class LinkTest : public testing::Test {
  protected:
    void SetUp() override {
        log.AttachPane(&pane);
        link.SetLog(&log);
        link.SetErrorNotifier(&notifier);
    }

    SensorSnapshot Sensors() const { return link.ReadSensors().sensors; }
    std::uint8_t ApiVersion() const { return link.ReadSensors().apiVersion; }

    // Connects to the scripted robot, answering the version request as the robot would.
    void ConnectScripted() {
        link.AttachSimulator(&scripted);
        std::jthread robot([this] {
            EXPECT_EQ(scripted.Receive(2),
                      Bytes(OP_GET_API_VERSION.begin(), OP_GET_API_VERSION.end()));
            scripted.Send({VERSION});
        });
        ASSERT_TRUE(link.Connect(LinkTarget::Simulator()));
        ASSERT_EQ(ApiVersion(), VERSION);
    }

    CapturingPane pane;
    COutputLog log;
    RecordingNotifier notifier;
    ScriptedRobot scripted;
    BTZembrolitavance link;  // last: disconnected before the robots above go
};

TEST_F(LinkTest, ConnectsToTheVirtualBuggyAndLearnsItsVersion) {
    BuggyOptions options;
    options.ackTiming = AckTiming::AfterDelay;
    VirtualBuggy buggy(options);
    link.AttachSimulator(&buggy);

    ASSERT_TRUE(link.Connect(LinkTarget::Simulator()));
    EXPECT_EQ(ApiVersion(), options.apiVersion);
    EXPECT_TRUE(link.StreamOpen());
    EXPECT_EQ(pane.texts, std::vector<std::string>{"Connecting...\r\n"});

    // Connecting again keeps the stream and its one receive thread, and asks again.
    ASSERT_TRUE(link.Connect(LinkTarget::Simulator()));
    EXPECT_EQ(ApiVersion(), options.apiVersion);
    const auto packets = buggy.ReceivedPackets();
    EXPECT_EQ(packets.size(), 2u);

    EXPECT_TRUE(link.Disconnect());
    buggy.Shutdown();
}

// The whole road of a motion command, over TCP as a serial-over-WiFi robot is reached.
TEST_F(LinkTest, MotionAndSensorsOverTcp) {
    BuggyOptions options;
    options.ackTiming = AckTiming::AfterDelay;
    options.ackDelay = 20ms;
    VirtualBuggy buggy(options);
    TcpRobotServer server(buggy);
    ASSERT_TRUE(server.Listen("127.0.0.1", 0)) << server.problem;

    const auto target = LinkTarget::FromText("tcp:127.0.0.1:" + std::to_string(server.BoundPort()));
    ASSERT_TRUE(target.has_value());
    ASSERT_TRUE(link.Connect(*target));
    EXPECT_EQ(ApiVersion(), options.apiVersion);

    const std::uint64_t seen = link.AcknowledgementsReceived();
    ASSERT_TRUE(link.WritePacket(std::array<std::uint8_t, 4>{GROUP_MAIN, 0x09, 50, 0}));
    EXPECT_TRUE(Eventually([&] { return link.AcknowledgementsReceived() == seen + 1; }));

    ASSERT_TRUE(link.RequestFreshFrame());
    ASSERT_TRUE(Eventually([&] { return link.SensorsFresh(); }));
    EXPECT_NEAR(Sensors()[16], 1000, 50) << "gravity on the z axis";

    EXPECT_TRUE(link.Disconnect());
    server.Stop();
}

TEST_F(LinkTest, ConnectFailuresLeaveTheLinkClosed) {
    struct Row {
        const char* label;
        LinkTarget target;
    };
    LinkTarget bluetooth;
    bluetooth.bluetoothAddress = 0x0016530A1B2CULL;
    // A port that nothing listens on: bind one and close it again.
    LinkTarget tcp;
    tcp.kind = LinkTarget::Kind::Tcp;
    tcp.host = "127.0.0.1";
    {
        const TcpListener probe = ListenOnTcp("127.0.0.1", 0);
        ASSERT_TRUE(probe.socket) << probe.problem;
        tcp.port = probe.boundPort;
    }
    for (const Row& row : {Row{"bluetooth address", bluetooth},
                           Row{"simulator with none attached", LinkTarget::Simulator()},
                           Row{"tcp port with no listener", tcp}}) {
        SCOPED_TRACE(row.label);
        pane.texts.clear();
        EXPECT_FALSE(link.Connect(row.target));
        EXPECT_FALSE(link.StreamOpen());
        ASSERT_EQ(pane.texts.size(), 2u);
        EXPECT_EQ(pane.texts[0], "Connecting...\r\n");
        // What follows tells the user why, as a line of its own.
        EXPECT_GT(pane.texts[1].size(), 2u);
        EXPECT_EQ(pane.texts[1].substr(pane.texts[1].size() - 2), "\r\n");
        // No receive thread was left behind: nothing is open to disconnect.
        EXPECT_FALSE(link.Disconnect());
    }
}

TEST_F(LinkTest, DisconnectResetsTheStateAndSaysSo) {
    ConnectScripted();
    scripted.Send(FrameBytes(0x11));
    ASSERT_TRUE(Eventually([&] { return Sensors()[2] == 0x1111; }));
    ASSERT_TRUE(link.RequestFreshFrame());
    pane.texts.clear();

    EXPECT_TRUE(link.Disconnect());
    EXPECT_EQ(pane.texts,
              (std::vector<std::string>{"Disconnecting Bluetooth...\r\n", "Disconnected\r\n"}));
    EXPECT_FALSE(link.StreamOpen());
    EXPECT_TRUE(link.SensorsFresh());
    EXPECT_EQ(ApiVersion(), 0);
    EXPECT_EQ(Sensors(), SensorSnapshot{});
    EXPECT_FALSE(link.WritePacket(OP_REQUEST_SENSORS));

    pane.texts.clear();
    EXPECT_FALSE(link.Disconnect());
    EXPECT_EQ(pane.texts, (std::vector<std::string>{"Disconnecting Bluetooth...\r\n",
                                                    "Error while disconnecting\r\n"}));
    EXPECT_TRUE(notifier.Codes().empty()) << "a disconnect is no link error";
}

// Every acknowledgement counts, whether or not a motion is out: which motion it ends, if any,
// is the bridge's to tell.
TEST_F(LinkTest, EveryAcknowledgementIsCounted) {
    ConnectScripted();
    const std::uint64_t seen = link.AcknowledgementsReceived();
    for (std::uint64_t expected = seen + 1; expected <= seen + 3; ++expected) {
        scripted.Send({ACKNOWLEDGEMENT});
        ASSERT_TRUE(Eventually([&] { return link.AcknowledgementsReceived() == expected; }));
        ASSERT_TRUE(Drained(scripted.hostEnd));
    }
    // Two acknowledgements in one read are two.
    scripted.Send({ACKNOWLEDGEMENT, ACKNOWLEDGEMENT});
    EXPECT_TRUE(Eventually([&] { return link.AcknowledgementsReceived() == seen + 5; }));
}

// Acknowledgements glued to a frame used to be dropped with the whole read, which stalled the
// editor's request until the wait ran out.
TEST_F(LinkTest, AcknowledgementGluedToAFrameIsCountedAndTheFrameStored) {
    ConnectScripted();
    const std::uint64_t seen = link.AcknowledgementsReceived();
    Bytes read{ACKNOWLEDGEMENT};
    const Bytes frame = FrameBytes(0x22);
    read.insert(read.end(), frame.begin(), frame.end());
    read.push_back(ACKNOWLEDGEMENT);
    scripted.Send(read);
    EXPECT_TRUE(Eventually([&] { return link.AcknowledgementsReceived() == seen + 2; }));
    EXPECT_TRUE(Eventually([&] { return Sensors() == Decoded(frame); }));
}

TEST_F(LinkTest, FrameInTwoReadsIsStoredOnce) {
    ConnectScripted();
    const Bytes frame = FrameBytes(0x33);
    ASSERT_TRUE(link.RequestFreshFrame());
    scripted.Send(Bytes(frame.begin(), frame.begin() + 10));
    ASSERT_TRUE(Drained(scripted.hostEnd));
    EXPECT_FALSE(link.SensorsFresh()) << "ten bytes are no frame yet";
    scripted.Send(Bytes(frame.begin() + 10, frame.end()));
    ASSERT_TRUE(Eventually([&] { return link.SensorsFresh(); }));
    EXPECT_EQ(Sensors(), Decoded(frame));
}

TEST_F(LinkTest, FortyByteReadStoresTheFrameAndReadsTheRestAsMessages) {
    ConnectScripted();
    const std::uint64_t seen = link.AcknowledgementsReceived();
    Bytes read = FrameBytes(0x44);
    // Behind the frame: stray bytes, each dropped on its own, and two acknowledgements.
    for (const std::uint8_t byte : {0x5A, 0x00, 0x5A, 0x5A, 0x00, 0x5A, 0x5A, 0x5A}) {
        read.push_back(byte);
    }
    scripted.Send(read);
    ASSERT_TRUE(Eventually([&] { return Sensors() == Decoded(FrameBytes(0x44)); }));
    EXPECT_TRUE(Eventually([&] { return link.AcknowledgementsReceived() == seen + 2; }));
    ASSERT_TRUE(notifier.WaitForFirst(2s));
    EXPECT_EQ(link.TakeUnknownBytesLine(),
              "The robot sent 6 bytes Norvane does not understand\r\n");
}

// Regression: a stray byte dropped the rest of its read, so the acknowledgement glued to it was
// lost, the editor's block waited 30 s, and the log said nothing. Now the byte costs only
// itself, and the log says once a connection that the robot sends what Norvane does not
// understand.
TEST_F(LinkTest, AStrayByteCostsOnlyItselfAndIsToldOnce) {
    ConnectScripted();
    const std::uint64_t seen = link.AcknowledgementsReceived();
    scripted.Send({0x55, ACKNOWLEDGEMENT});
    EXPECT_TRUE(Eventually([&] { return link.AcknowledgementsReceived() == seen + 1; }));
    ASSERT_TRUE(notifier.WaitForFirst(2s));
    EXPECT_EQ(notifier.Codes(), std::vector<int>{LINK_SENT_UNKNOWN_BYTES});
    // What the owner does with the notice, on its own thread: it logs the line; it is no lost
    // link.
    EXPECT_EQ(link.TakeUnknownBytesLine(), "The robot sent 1 byte Norvane does not understand\r\n");
    EXPECT_TRUE(link.StreamOpen());

    // More of them on the same connection are dropped as quietly.
    scripted.Send({0x42, 0x43, ACKNOWLEDGEMENT, 0x44});
    EXPECT_TRUE(Eventually([&] { return link.AcknowledgementsReceived() == seen + 2; }));
    EXPECT_TRUE(link.Disconnect());  // joins the receive thread: every notice is in by now
    EXPECT_EQ(notifier.Codes(), std::vector<int>{LINK_SENT_UNKNOWN_BYTES});
    EXPECT_EQ(link.TakeUnknownBytesLine(), "");
    EXPECT_EQ(pane.texts,
              (std::vector<std::string>{"Connecting...\r\n", "Disconnecting Bluetooth...\r\n",
                                        "Disconnected\r\n"}));

    // The next connection is told of its own, from its first bytes: here those that came
    // with the version reply.
    ScriptedRobot next;
    link.AttachSimulator(&next);
    std::jthread robot([&next] {
        EXPECT_EQ(next.Receive(2), Bytes(OP_GET_API_VERSION.begin(), OP_GET_API_VERSION.end()));
        next.Send({VERSION, 0x11, 0x22});
    });
    ASSERT_TRUE(link.Connect(LinkTarget::Simulator()));
    EXPECT_EQ(ApiVersion(), VERSION);
    robot.join();
    EXPECT_TRUE(Eventually([&] { return notifier.Codes().size() == 2; }));
    EXPECT_EQ(link.TakeUnknownBytesLine(),
              "The robot sent 2 bytes Norvane does not understand\r\n");
    EXPECT_TRUE(link.Disconnect());
}

// The bridge server sleeps in poll, not on the link's condition variable: it hears of what it
// waits for through the listener, and only then.
TEST_F(LinkTest, TheListenerHearsOfMovesDoneFramesStoredAndTheLinkLost) {
    ConnectScripted();
    std::mutex heardLock;
    std::vector<RobotNews> heard;
    link.SetStateListener([&](RobotNews news) {
        std::scoped_lock lock(heardLock);
        heard.push_back(news);
    });
    const auto heardSoFar = [&] {
        std::scoped_lock lock(heardLock);
        return heard;
    };

    // Each acknowledgement may end a motion of its own; a frame may end a motion's wait for it;
    // the bridge is woken only for the news it waits on, so each says what it is.
    const std::uint64_t seen = link.AcknowledgementsReceived();
    scripted.Send({ACKNOWLEDGEMENT});
    ASSERT_TRUE(Eventually([&] { return heardSoFar().size() == 1; }));
    EXPECT_EQ(link.AcknowledgementsReceived(), seen + 1);
    scripted.Send({ACKNOWLEDGEMENT});
    ASSERT_TRUE(Eventually([&] { return heardSoFar().size() == 2; }));
    EXPECT_EQ(link.AcknowledgementsReceived(), seen + 2);

    ASSERT_TRUE(link.RequestFreshFrame());
    EXPECT_FALSE(link.SensorsFresh());
    ASSERT_EQ(scripted.Receive(2), Bytes(OP_REQUEST_SENSORS.begin(), OP_REQUEST_SENSORS.end()));
    scripted.Send(FrameBytes(0x21));
    ASSERT_TRUE(Eventually([&] { return heardSoFar().size() == 3; }));
    EXPECT_TRUE(link.SensorsFresh());
    EXPECT_EQ(heardSoFar(),
              (std::vector<RobotNews>{NEWS_ACKNOWLEDGEMENT, NEWS_ACKNOWLEDGEMENT, NEWS_FRAME}));

    link.DropAfterError();
    ASSERT_GE(heardSoFar().size(), 4u);
    EXPECT_EQ(heardSoFar().back(), NEWS_LINK);
    link.SetStateListener({});
    const std::size_t before = heardSoFar().size();
    (void)link.Disconnect();
    EXPECT_EQ(heardSoFar().size(), before) << "called after it was taken away";
}

// Regression: a robot that never answered the version request was called connected, and then
// every block waited 30 s for an acknowledgement that never came, with nothing in the log.
TEST_F(LinkTest, ARobotThatDoesNotAnswerIsNotConnected) {
    link.AttachSimulator(&scripted);
    link.SetVersionWait(200ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.Connect(LinkTarget::Simulator()));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, BTZembrolitavance::VERSION_WAIT / 2);
    EXPECT_EQ(pane.texts, (std::vector<std::string>{"Connecting...\r\n",
                                                    std::string(ROBOT_DID_NOT_ANSWER_LINE)}));
    EXPECT_FALSE(link.StreamOpen());
    EXPECT_FALSE(link.Ready());
    EXPECT_TRUE(notifier.Codes().empty()) << "the link's own closing is no lost link";
    // The robot was asked for its version and nothing else, and its stream was closed.
    EXPECT_EQ(scripted.Receive(3), Bytes(OP_GET_API_VERSION.begin(), OP_GET_API_VERSION.end()));
    std::uint8_t byte = 0;
    EXPECT_EQ(ReadSome(scripted.robotEnd.get(), std::span(&byte, 1)).count, 0);
    EXPECT_FALSE(link.Disconnect()) << "nothing was left open";
}

// Regression: a poll while Connect waited for the version wrote a sensor request, and the frame
// that came back first was taken as version 165 while the real version byte was dropped.
TEST_F(LinkTest, NoSensorRequestGoesOutWhileTheVersionIsAwaited) {
    link.AttachSimulator(&scripted);
    std::atomic<bool> connected{false};
    std::jthread window([&] { connected.store(link.Connect(LinkTarget::Simulator())); });
    ASSERT_EQ(scripted.Receive(2), Bytes(OP_GET_API_VERSION.begin(), OP_GET_API_VERSION.end()));

    EXPECT_FALSE(link.RequestSensors());
    EXPECT_FALSE(link.RequestFreshFrame());
    EXPECT_TRUE(scripted.Receive(1).empty()) << "a sensor request reached the robot";

    scripted.Send({VERSION});
    window.join();
    EXPECT_TRUE(connected.load());
    EXPECT_EQ(ApiVersion(), VERSION);
    // Once the version is in, frames are asked for again.
    EXPECT_TRUE(link.RequestSensors());
    EXPECT_EQ(scripted.Receive(2), Bytes(OP_REQUEST_SENSORS.begin(), OP_REQUEST_SENSORS.end()));
}

// Ready means the robot may be sent anything: the stream is open and the version has come. The
// bridge hears of it through the listener. A robot that does not answer is never ready.
TEST_F(LinkTest, ReadyOnceTheVersionHasCome) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the robot answers" : "a robot that never answers");
        ScriptedRobot robot;
        link.AttachSimulator(&robot);
        link.SetVersionWait(answers ? BTZembrolitavance::VERSION_WAIT : 200ms);
        std::atomic<int> readyWhenTold{0};
        link.SetStateListener([&](RobotNews) {
            if (link.Ready()) readyWhenTold.fetch_add(1);
        });
        EXPECT_FALSE(link.Ready());
        std::atomic<bool> connected{false};
        std::jthread window([&] { connected.store(link.Connect(LinkTarget::Simulator())); });
        ASSERT_EQ(robot.Receive(2), Bytes(OP_GET_API_VERSION.begin(), OP_GET_API_VERSION.end()));
        EXPECT_TRUE(link.StreamOpen());
        EXPECT_FALSE(link.Ready()) << "the version is still awaited";
        if (answers) robot.Send({VERSION});
        window.join();
        EXPECT_EQ(connected.load(), answers);
        EXPECT_EQ(link.Ready(), answers);
        if (answers) {
            EXPECT_GE(readyWhenTold.load(), 1) << "the bridge was not told";
        } else {
            EXPECT_EQ(readyWhenTold.load(), 0);
        }
        EXPECT_EQ(ApiVersion(), answers ? VERSION : 0);
        link.SetStateListener({});
        EXPECT_EQ(link.Disconnect(), answers);
        EXPECT_FALSE(link.Ready());
    }
}

TEST_F(LinkTest, RobotClosingItsEndIsReportedOnceAndDropped) {
    BuggyOptions options;
    options.ackTiming = AckTiming::Never;
    VirtualBuggy buggy(options);
    link.AttachSimulator(&buggy);
    ASSERT_TRUE(link.Connect(LinkTarget::Simulator()));
    // What the bridge server's wake-up would see of the link its moves wait on.
    std::atomic<bool> openWhenTold{true};
    link.SetStateListener([&](RobotNews) { openWhenTold.store(link.Connected()); });

    buggy.CloseStreams();
    ASSERT_TRUE(notifier.WaitForFirst(2s));
    // Writing to a robot that has gone fails without raising SIGPIPE, which would end us. Over
    // TCP (the in-process pair on Windows) the first write may still be taken in.
    EXPECT_TRUE(Eventually([&] { return !link.WritePacket(OP_REQUEST_SENSORS); }));

    // What the window does with the notice.
    pane.texts.clear();
    link.ReportError(notifier.Codes().front());
    link.DropAfterError();
    // The receive thread has been joined: any further notice would be in by now.
    EXPECT_EQ(notifier.Codes(), std::vector<int>{LINK_CLOSED_BY_ROBOT});
    EXPECT_EQ(pane.texts, (std::vector<std::string>{SystemErrorText(LINK_CLOSED_BY_ROBOT) + "\r\n",
                                                    "Disconnected\r\n"}));
    EXPECT_FALSE(link.StreamOpen());
    EXPECT_FALSE(openWhenTold.load()) << "the waiting bridge request is let go at once";
    link.SetStateListener({});
    buggy.Shutdown();
}

TEST_F(LinkTest, FailedReadIsReportedOnce) {
    // A TCP robot that resets the connection makes the read fail rather than end.
    const TcpListener listener = ListenOnTcp("127.0.0.1", 0);
    ASSERT_TRUE(listener.socket) << listener.problem;
    std::jthread robot([&] {
        AcceptOutcome accepted = AcceptConnection(listener.socket.get());
        ASSERT_TRUE(accepted.socket) << accepted.errorCode;
        UniqueSocket peer = std::move(accepted.socket);
        std::uint8_t request[2];
        std::size_t got = 0;
        while (got < 2) {
            const ReadOutcome r = ReadSome(peer.get(), std::span(request).subspan(got));
            ASSERT_GT(r.count, 0) << r.errorCode;
            got += static_cast<std::size_t>(r.count);
        }
        const std::uint8_t version = VERSION;
        ASSERT_EQ(WriteAll(peer.get(), std::span(&version, 1)), 0);
        std::uint8_t more;
        ASSERT_EQ(ReadSome(peer.get(), std::span(&more, 1)).count, 1);  // the cue to reset
        const linger abort{1, 0};
        ::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                     sizeof abort);
    });
    LinkTarget target;
    target.kind = LinkTarget::Kind::Tcp;
    target.host = "127.0.0.1";
    target.port = listener.boundPort;
    ASSERT_TRUE(link.Connect(target));
    EXPECT_EQ(ApiVersion(), VERSION);

    ASSERT_TRUE(link.WritePacket(OP_REQUEST_SENSORS));
    robot.join();
    ASSERT_TRUE(notifier.WaitForFirst(2s));

    pane.texts.clear();
    EXPECT_EQ(link.ReportError(notifier.Codes().front()), CONNECTION_RESET);
    link.DropAfterError();
    // The receive thread has been joined: any further notice would be in by now.
    EXPECT_EQ(notifier.Codes(), std::vector<int>{CONNECTION_RESET});
    EXPECT_EQ(pane.texts, (std::vector<std::string>{SystemErrorText(CONNECTION_RESET) + "\r\n",
                                                    "Disconnected\r\n"}));
    EXPECT_FALSE(link.StreamOpen());
}

// The bridge server writes from its own thread while the window disconnects: the write must
// end, and never land on a descriptor that has been released and handed out again.
TEST_F(LinkTest, DisconnectWhileTheBridgeWrites) {
    BuggyOptions options;
    options.ackTiming = AckTiming::Never;
    VirtualBuggy buggy(options);
    link.AttachSimulator(&buggy);
    ASSERT_TRUE(link.Connect(LinkTarget::Simulator()));
    std::atomic<int> written{0};
    std::jthread bridge([&] {
        const std::array<std::uint8_t, 6> setMotors{GROUP_MAIN, 0x05, 10, 0, 10, 0};
        while (link.WritePacket(setMotors)) written.fetch_add(1);
    });
    ASSERT_TRUE(Eventually([&] { return written.load() > 100; }));
    EXPECT_TRUE(link.Disconnect());
    bridge.join();
    EXPECT_FALSE(link.WritePacket(OP_REQUEST_SENSORS));
    buggy.Shutdown();
}

// A connect that is given up (the window closes, the program is asked to stop) while it waits
// for a robot that never sends its version ends promptly on the stop alone, whenever the stop
// comes; the robot is not ready, so the connect says so and leaves nothing open.
TEST_F(LinkTest, AbandonedConnectEndsItsVersionWait) {
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stop before the stream opens" : "stop during the version wait");
        ScriptedRobot silent;
        link.AttachSimulator(&silent);
        std::stop_source stop;
        if (stopFirst) stop.request_stop();
        ConnectBounds bounds;
        bounds.stop = stop.get_token();
        const auto started = std::chrono::steady_clock::now();
        std::jthread giveUp([&] {
            if (stopFirst) return;
            EXPECT_EQ(silent.Receive(2),
                      Bytes(OP_GET_API_VERSION.begin(), OP_GET_API_VERSION.end()));
            stop.request_stop();
        });
        EXPECT_FALSE(link.Connect(LinkTarget::Simulator(), bounds));
        EXPECT_LT(std::chrono::steady_clock::now() - started, BTZembrolitavance::VERSION_WAIT / 2);
        giveUp.join();
        EXPECT_FALSE(link.StreamOpen());
        // The stream's end that the stop caused is no lost link.
        EXPECT_TRUE(notifier.Codes().empty());
    }
}

// A robot whose end stops reading fills the stream: the write that finds no room for the write
// bound gives the link up and is the only one that waits; the receive thread tells the window
// once, in words of its own. A stream opened afterwards is written as usual.
TEST_F(LinkTest, ARobotThatStopsTakingBytesIsGivenUpAfterTheWriteBound) {
    constexpr auto bound = 200ms;
    link.SetWriteBound(bound);
    scripted.LeaveLittleRoom();
    ConnectScripted();

    auto started = std::chrono::steady_clock::now();
    int writes = 0;
    while (link.WritePacket(OP_REQUEST_SENSORS)) {
        ASSERT_LT(++writes, 100000) << "the stream never filled up";
        started = std::chrono::steady_clock::now();
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, bound);
    EXPECT_LT(waited, bound + 1s);
    const auto again = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.WritePacket(OP_REQUEST_SENSORS));
    EXPECT_LT(std::chrono::steady_clock::now() - again, bound / 2) << "a later write waited";

    ASSERT_TRUE(notifier.WaitForFirst(2s));
    EXPECT_EQ(notifier.Codes(), std::vector<int>{LINK_STOPPED_TAKING_COMMANDS});
    EXPECT_EQ(link.ReportError(LINK_STOPPED_TAKING_COMMANDS), LINK_STOPPED_TAKING_COMMANDS);
    link.DropAfterError();
    EXPECT_EQ(pane.texts, (std::vector<std::string>{"Connecting...\r\n",
                                                    std::string(STOPPED_TAKING_COMMANDS_LINE),
                                                    "Disconnected\r\n"}));

    ScriptedRobot next;
    link.AttachSimulator(&next);
    std::jthread robot([&next] {
        EXPECT_EQ(next.Receive(2), Bytes(OP_GET_API_VERSION.begin(), OP_GET_API_VERSION.end()));
        next.Send({VERSION});
        EXPECT_EQ(next.Receive(2), Bytes(OP_REQUEST_SENSORS.begin(), OP_REQUEST_SENSORS.end()));
    });
    ASSERT_TRUE(link.Connect(LinkTarget::Simulator()));
    EXPECT_TRUE(link.WritePacket(OP_REQUEST_SENSORS));
    robot.join();
    EXPECT_TRUE(link.Disconnect());
}

// The robot goes while its version is awaited: it is not ready, and the connect says so.
TEST_F(LinkTest, LinkLostDuringTheVersionWaitIsNoConnection) {
    link.AttachSimulator(&scripted);
    std::jthread robot([this] {
        EXPECT_EQ(scripted.Receive(2), Bytes(OP_GET_API_VERSION.begin(), OP_GET_API_VERSION.end()));
        scripted.robotEnd.reset();  // switched off
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.Connect(LinkTarget::Simulator()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, BTZembrolitavance::VERSION_WAIT / 2);
    EXPECT_FALSE(link.StreamOpen());
    EXPECT_EQ(pane.texts,
              (std::vector<std::string>{"Connecting...\r\n",
                                        SystemErrorText(LINK_CLOSED_BY_ROBOT) + "\r\n"}));
}

// After a lost link the next robot's first poll must not report the last one's readings or
// version: a robot that has not sent a frame (nor its version) yet reads as zeros.
TEST_F(LinkTest, ReconnectAfterADropReportsNothingOfTheLastRobot) {
    ConnectScripted();
    scripted.Send(FrameBytes(0x55));
    ASSERT_TRUE(Eventually([&] { return Sensors() == Decoded(FrameBytes(0x55)); }));
    link.DropAfterError();

    ScriptedRobot next;
    link.AttachSimulator(&next);
    std::jthread robot([&] {
        EXPECT_EQ(next.Receive(2), Bytes(OP_GET_API_VERSION.begin(), OP_GET_API_VERSION.end()));
        // What a poll would report before the new robot has told anything.
        EXPECT_EQ(Sensors(), SensorSnapshot{});
        EXPECT_EQ(ApiVersion(), 0);
        next.Send({VERSION + 1});
    });
    ASSERT_TRUE(link.Connect(LinkTarget::Simulator()));
    robot.join();
    EXPECT_EQ(Sensors(), SensorSnapshot{});
    EXPECT_EQ(ApiVersion(), VERSION + 1);
    link.Disconnect();
}

// Regression: a code of 0 made ReportError read errno, which by then belonged to some later
// call, and the log blamed a failure that had nothing to do with the link.
TEST_F(LinkTest, ReportErrorTellsOnlyTheCodeItIsGiven) {
    errno = ETIMEDOUT;
    EXPECT_EQ(link.ReportError(0), 0);
    EXPECT_TRUE(pane.texts.empty());
    EXPECT_EQ(link.ReportError(CONNECTION_RESET), CONNECTION_RESET);
    EXPECT_EQ(pane.texts, std::vector<std::string>{SystemErrorText(CONNECTION_RESET) + "\r\n"});
}

}  // namespace
