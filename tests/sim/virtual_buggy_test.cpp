#include "virtual_buggy.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>

#include "bt_zembrolitavance.h"
#include "link_test_support.h"
#include "socket_poll.h"
#include "stream_io.h"
#include "tcp_robot_server.h"
#include "tcp_transport.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const Bytes VERSION_REQUEST(OP_GET_API_VERSION.begin(), OP_GET_API_VERSION.end());
const Bytes SENSOR_REQUEST(OP_REQUEST_SENSORS.begin(), OP_REQUEST_SENSORS.end());
const Bytes FORWARDS_5{0x00, 0x09, 0x05, 0x00};

// The host's side of one stream to the buggy.
class Host {
  public:
    explicit Host(UniqueSocket opened) : stream(std::move(opened)) {}

    void Send(const Bytes& bytes) { ASSERT_EQ(WriteAll(stream.get(), bytes), 0); }
    // The bytes of the next read, or nothing when none came within the bound.
    Bytes ReadOnce(std::chrono::milliseconds bound = 2000ms) {
        pollfd watch{stream.get(), POLLIN, 0};
        if (PollSockets(&watch, 1, static_cast<int>(bound.count())) != 1) return {};
        Bytes got(64);
        const ReadOutcome r = ReadSome(stream.get(), got);
        got.resize(r.count > 0 ? static_cast<std::size_t>(r.count) : 0);
        closed = r.count == 0;
        return got;
    }
    // Exactly count bytes, over as many reads as it takes.
    Bytes Read(std::size_t count) {
        Bytes all;
        while (all.size() < count) {
            const Bytes part = ReadOnce();
            if (part.empty()) break;
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    UniqueSocket stream;
    bool closed = false;
};

Host OpenHost(VirtualBuggy& buggy) {
    StreamResult opened = buggy.OpenStream();
    EXPECT_TRUE(opened.stream) << opened.reason;
    return Host(std::move(opened.stream));
}

BuggyOptions AckAfter(std::chrono::milliseconds delay) {
    BuggyOptions options;
    options.ackTiming = AckTiming::AfterDelay;
    options.ackDelay = delay;
    return options;
}

TEST(VirtualBuggy, AnswersAsTheRobotDoes) {
    VirtualBuggy buggy(AckAfter(0ms));
    Host host = OpenHost(buggy);

    host.Send(VERSION_REQUEST);
    EXPECT_EQ(host.Read(1), Bytes{BuggyOptions{}.apiVersion});

    host.Send(FORWARDS_5);
    EXPECT_EQ(host.Read(1), Bytes{ACKNOWLEDGEMENT});

    host.Send(SENSOR_REQUEST);
    const Bytes frame = host.Read(SENSOR_FRAME_SIZE);
    ASSERT_EQ(frame.size(), SENSOR_FRAME_SIZE);
    EXPECT_EQ(frame[0], SENSOR_FRAME_MARKER);

    // Silence for everything else: the next byte to come is the answer to the version request.
    host.Send({0x00, 0x05, 0x10, 0x00, 0x10, 0x00,  // SetMotors
               0x00, 0x11, 0x00, 0x00, 'h', 0x00,   // LCDPrint
               0x01, 0x02, 0x00, 0x5A,              // ServoSetPos
               0x00, 0x01, 0x03});                  // LEDOn
    host.Send(VERSION_REQUEST);
    EXPECT_EQ(host.Read(1), Bytes{BuggyOptions{}.apiVersion});
    EXPECT_EQ(buggy.ReceivedPackets().size(), 8u);
}

TEST(VirtualBuggy, UnderstandsPacketsSentAByteAtATime) {
    VirtualBuggy buggy(AckAfter(0ms));
    Host host = OpenHost(buggy);
    const Bytes stream{0x00, 0x09, 0x05, 0x00, 0x00, 0x11, 0x01, 0x02, 'O', 'K', 0x00, 0x00, 0x1A};
    for (std::uint8_t byte : stream) host.Send({byte});
    EXPECT_EQ(host.Read(2), (Bytes{ACKNOWLEDGEMENT, BuggyOptions{}.apiVersion}));
    EXPECT_EQ(buggy.ReceivedPackets(), (std::vector<Bytes>{{0x00, 0x09, 0x05, 0x00},
                                                           {0x00, 0x11, 0x01, 0x02, 'O', 'K', 0x00},
                                                           VERSION_REQUEST}));
}

TEST(VirtualBuggy, AcknowledgementTiming) {
    struct Row {
        const char* label;
        BuggyOptions options;
        std::chrono::milliseconds atLeast;
        bool acknowledges;
    };
    BuggyOptions never;
    never.ackTiming = AckTiming::Never;
    // Forwards 5 cm takes 200 ms at 25 cm/s.
    const Row rows[] = {{"after a delay", AckAfter(80ms), 80ms, true},
                        {"when the move ends", BuggyOptions{}, 200ms, true},
                        {"never", never, 0ms, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        VirtualBuggy buggy(row.options);
        Host host = OpenHost(buggy);
        const auto sent = std::chrono::steady_clock::now();
        host.Send(FORWARDS_5);
        if (row.acknowledges) {
            EXPECT_EQ(host.Read(1), Bytes{ACKNOWLEDGEMENT});
            EXPECT_GE(std::chrono::steady_clock::now() - sent, row.atLeast);
        } else {
            EXPECT_EQ(host.ReadOnce(300ms), Bytes{});
        }
    }
}

// A watcher learns of an acknowledgement before the host can read it, so that a test comparing
// times knows the move was over when the byte left.
TEST(VirtualBuggy, WatcherHearsPacketsAndEachAcknowledgementBeforeItGoes) {
    std::mutex lock;
    std::vector<std::pair<BuggyEvent::Kind, Bytes>> heard;
    BuggyOptions options = AckAfter(50ms);
    options.watch = [&](const BuggyEvent& event) {
        std::scoped_lock guard(lock);
        heard.emplace_back(event.kind, Bytes(event.packet.begin(), event.packet.end()));
    };
    VirtualBuggy buggy(options);
    Host host = OpenHost(buggy);
    host.Send(FORWARDS_5);
    ASSERT_EQ(host.Read(1), Bytes{ACKNOWLEDGEMENT});
    {
        std::scoped_lock guard(lock);
        const std::vector<std::pair<BuggyEvent::Kind, Bytes>> expected{
            {BuggyEvent::Kind::PacketReceived, FORWARDS_5}, {BuggyEvent::Kind::Acknowledging, {}}};
        EXPECT_EQ(heard, expected);
    }
    // A sensor frame is no acknowledgement.
    host.Send(SENSOR_REQUEST);
    ASSERT_EQ(host.Read(SENSOR_FRAME_SIZE).size(), SENSOR_FRAME_SIZE);
    std::scoped_lock guard(lock);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard.back(), std::make_pair(BuggyEvent::Kind::PacketReceived, SENSOR_REQUEST));
}

// Firmware that does one thing at a time answers in the order of the commands; the usual
// buggy answers a sensor request during a move at once.
TEST(VirtualBuggy, AnswerOrder) {
    for (const bool inOrder : {false, true}) {
        SCOPED_TRACE(inOrder ? "in order" : "as due");
        BuggyOptions options;
        options.inOrder = inOrder;
        VirtualBuggy buggy(options);
        Host host = OpenHost(buggy);
        host.Send(FORWARDS_5);  // 200 ms
        host.Send(SENSOR_REQUEST);
        Bytes got = host.Read(1 + SENSOR_FRAME_SIZE);
        ASSERT_EQ(got.size(), 1 + SENSOR_FRAME_SIZE);
        // The buggy's microphone hears its motors while it moves.
        const auto micOf = [](const Bytes& frame) {
            EXPECT_EQ(frame[0], SENSOR_FRAME_MARKER);
            return DecodeSensorFrame(std::span<const std::uint8_t, SENSOR_FRAME_SIZE>(
                frame.data(), SENSOR_FRAME_SIZE))[13];
        };
        if (inOrder) {
            EXPECT_EQ(got.front(), ACKNOWLEDGEMENT);
            EXPECT_LT(micOf(Bytes(got.begin() + 1, got.end())), 100) << "sensed after the move";
        } else {
            EXPECT_EQ(got.back(), ACKNOWLEDGEMENT);
            EXPECT_GT(micOf(Bytes(got.begin(), got.end() - 1)), 100) << "sensed during the move";
        }
    }
}

TEST(VirtualBuggy, FirmwareWithoutTheVersionRequestNeverAnswersIt) {
    BuggyOptions options;
    options.answersVersion = false;
    VirtualBuggy buggy(options);
    Host host = OpenHost(buggy);
    host.Send(VERSION_REQUEST);
    host.Send(SENSOR_REQUEST);
    // The first byte to come is the frame's: nothing came for the version request.
    EXPECT_EQ(host.Read(SENSOR_FRAME_SIZE)[0], SENSOR_FRAME_MARKER);
    EXPECT_EQ(buggy.ReceivedPackets(), (std::vector<Bytes>{VERSION_REQUEST, SENSOR_REQUEST}));
}

TEST(VirtualBuggy, SplitFramesArriveInTwoParts) {
    BuggyOptions options = AckAfter(0ms);
    options.splitFrames = true;
    options.splitPause = 300ms;
    VirtualBuggy buggy(options);
    Host host = OpenHost(buggy);
    host.Send(SENSOR_REQUEST);
    EXPECT_EQ(host.ReadOnce().size(), 10u);
    EXPECT_EQ(host.ReadOnce().size(), 22u);
}

TEST(VirtualBuggy, StrayBytesAndClosingTheStream) {
    VirtualBuggy buggy(AckAfter(0ms));
    Host first = OpenHost(buggy);
    Host second = OpenHost(buggy);
    buggy.SendRaw(Bytes{0x7E, 0x7F});
    EXPECT_EQ(first.Read(2), (Bytes{0x7E, 0x7F}));
    EXPECT_EQ(second.Read(2), (Bytes{0x7E, 0x7F}));

    buggy.CloseStreams();
    for (Host* host : {&first, &second}) {
        EXPECT_EQ(host->ReadOnce(), Bytes{});
        EXPECT_TRUE(host->closed);
    }
    // A stream opened afterwards is served as usual.
    Host third = OpenHost(buggy);
    third.Send(VERSION_REQUEST);
    EXPECT_EQ(third.Read(1), Bytes{BuggyOptions{}.apiVersion});
}

TEST(VirtualBuggy, ShutdownEndsEveryStreamAndRefusesNewOnes) {
    VirtualBuggy buggy(AckAfter(0ms));
    Host host = OpenHost(buggy);
    host.Send(FORWARDS_5);
    ASSERT_EQ(host.Read(1), Bytes{ACKNOWLEDGEMENT});
    buggy.Shutdown();
    EXPECT_EQ(host.ReadOnce(), Bytes{});
    EXPECT_TRUE(host.closed);
    const StreamResult refused = buggy.OpenStream();
    EXPECT_FALSE(refused.stream);
    EXPECT_NE(refused.errorCode, 0);
    EXPECT_FALSE(refused.reason.empty());
}

TEST(VirtualBuggy, ServesOverTcp) {
    VirtualBuggy buggy(AckAfter(0ms));
    TcpRobotServer server(buggy);
    ASSERT_TRUE(server.Listen("127.0.0.1", 0)) << server.problem;
    StreamResult opened = OpenTcpStream("127.0.0.1", server.BoundPort());
    ASSERT_TRUE(opened.stream) << opened.reason;
    Host host(std::move(opened.stream));
    host.Send(VERSION_REQUEST);
    EXPECT_EQ(host.Read(1), Bytes{BuggyOptions{}.apiVersion});

    // The port is taken now: a second listener says so.
    TcpRobotServer rival(buggy);
    EXPECT_FALSE(rival.Listen("127.0.0.1", server.BoundPort()));
    EXPECT_NE(rival.problem.find("Cannot listen on 127.0.0.1:"), std::string::npos)
        << rival.problem;
}

// The link reassembles the frames the buggy splits, and the buggy's values come through.
TEST(VirtualBuggy, LinkStoresSplitFramesFromTheBuggy) {
    BuggyOptions options = AckAfter(0ms);
    options.splitFrames = true;
    VirtualBuggy buggy(options);
    BTZembrolitavance link;
    link.AttachSimulator(&buggy);
    ASSERT_TRUE(link.Connect(LinkTarget::Simulator()));
    ASSERT_TRUE(link.RequestFreshFrame());
    ASSERT_TRUE(Eventually([&] { return link.SensorsFresh(); }));
    EXPECT_NEAR(link.ReadSensors().sensors[16], 1000, 50);
}

}  // namespace
