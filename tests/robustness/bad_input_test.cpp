// What the editor's side may throw at the bridge, over real loopback connections: requests too
// big to be a request, binary garbage, connections that close half-way, requests dribbled a
// byte at a time, and an editor that never reads its answers. Whatever one connection does, the
// others keep being served.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bt_zembrolitavance.h"
#include "http_answer_check.h"
#include "http_server.h"
#include "loopback_client.h"
#include "poll_answer_bound.h"
#include "socket_poll.h"
#include "stream_io.h"
#include "virtual_buggy.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads whole answers until none comes for `quiet`; every byte must belong to one of them.
struct Drained {
    std::size_t answers = 0;
    std::string problem;  // empty when every byte read was part of a whole answer
};

Drained DrainAnswers(SocketHandle socket, std::chrono::milliseconds quiet) {
    Drained drained;
    std::string received;
    std::uint8_t chunk[8192];
    while (true) {
        AnswerReading reading = ReadAnswerAtFront(received);
        while (reading.verdict == AnswerReading::Verdict::Whole) {
            ++drained.answers;
            received.erase(0, reading.length);
            reading = ReadAnswerAtFront(received);
        }
        if (reading.verdict == AnswerReading::Verdict::Broken) {
            drained.problem = reading.problem;
            return drained;
        }
        pollfd entry{socket, POLLIN, 0};
        if (PollSockets(&entry, 1, static_cast<int>(quiet.count())) <= 0) break;
        const std::ptrdiff_t got = ReadSome(socket, chunk).count;
        if (got <= 0) break;
        received.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got));
    }
    if (!received.empty()) drained.problem = "a partial answer: " + received.substr(0, 80);
    return drained;
}

bool IsWholeAnswer(const std::optional<std::string>& answer) {
    if (!answer) return false;
    const AnswerReading reading = ReadAnswerAtFront(*answer);
    return reading.verdict == AnswerReading::Verdict::Whole && reading.length == answer->size();
}

// The server has closed its side: the connection reads as ended, not reset, within 2 s.
void ExpectEndOfStream(SocketHandle socket) {
    std::uint8_t byte[1];
    pollfd entry{socket, POLLIN, 0};
    ASSERT_EQ(PollSockets(&entry, 1, 2000), 1);
    EXPECT_EQ(ReadSome(socket, byte).count, 0);
}

class BadInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        link.AttachSimulator(&buggy);
        ASSERT_TRUE(link.Connect(*LinkTarget::FromText("simulator")));
        ASSERT_TRUE(server.Start(link, "0")) << server.startProblem;
        port = server.BoundPort();
        ASSERT_TRUE(bystander.Connect(port));
        ASSERT_TRUE(BystanderServed());
    }
    void TearDown() override {
        server.Stop();
        (void)link.Disconnect();
    }

    // An editor that behaves, on a connection of its own: its poll is answered, and soon.
    [[nodiscard]] bool BystanderServed(std::chrono::milliseconds bound = 2s) {
        return bystander.Send(Get("/poll")) && IsWholeAnswer(bystander.ReadAnswer(bound));
    }

    VirtualBuggy buggy;
    BTZembrolitavance link;
    HTTPServer server;  // after the link: stopped before it goes
    std::uint16_t port = 0;
    LoopbackClient bystander;
};

TEST_F(BadInputTest, OversizedOrGarbledInputGetsWholeAnswers) {
    std::minstd_rand random(11);
    std::string garbage(12000, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    using Packet = std::vector<std::uint8_t>;
    struct Row {
        const char* label;
        std::string bytes;
        std::size_t answers;
        bool closed;                       // by the server, after its answers
        std::vector<Packet> reached = {};  // what of it reached the robot
    };
    const Row rows[] = {
        // Past 10000 bytes without its end: answered as a request too big to read, then closed,
        // since whatever follows could not be told apart from it.
        {"a path longer than a request may be",
         "GET /" + std::string(10001, 'A') + " HTTP/1.1\r\n\r\n", 1, true},
        {"a command whose text is longer than a request may be",
         "GET /LCDPrint/0/0/" + std::string(20000, 'y') + " HTTP/1.1\r\n\r\n", 1, true},
        {"binary garbage without an end", garbage, 1, true},
        // Not a request an editor sends: answered 400 and closed, for the same reason.
        {"bytes of 0 and line ends only", std::string(3000, '\0') + "\r\n\r\n\n\r", 1, true},
        {"a request line without a path", "GET\r\n\r\n", 1, true},
        {"percent codes cut short",
         "GET /LCDPrint/0/0/%E2%8 HTTP/1.1\r\n\r\n",
         1,
         false,
         {{0x00, 0x11, 0x00, 0x00, 0xE2, 0x25, 0x38, 0x00}}},
        {"a request not finished yet", "GET /LCDPrint/0/0/" + std::string(9000, 'z'), 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::size_t receivedBefore = buggy.ReceivedPackets().size();
        UniqueSocket editor = ConnectToLoopback(port);
        ASSERT_TRUE(editor);
        ASSERT_TRUE(SendAll(editor.get(), row.bytes));
        const Drained drained = DrainAnswers(editor.get(), 300ms);
        EXPECT_EQ(drained.problem, "");
        EXPECT_EQ(drained.answers, row.answers);
        if (row.closed) {
            ASSERT_NO_FATAL_FAILURE(ExpectEndOfStream(editor.get()));
        } else {
            // The same connection is still served: a request cut short ends with this one.
            ASSERT_TRUE(SendAll(editor.get(), Get("/poll")));
            EXPECT_EQ(DrainAnswers(editor.get(), 300ms).answers, 1u);
        }
        EXPECT_TRUE(BystanderServed());
        // Anything of it that drove the robot came before the bystander's answer; the polls'
        // own sensor requests are left out.
        std::vector<Packet> reached;
        const std::vector<Packet> received = buggy.ReceivedPackets();
        for (std::size_t i = receivedBefore; i < received.size(); ++i) {
            if (received[i] != Packet{0x00, 0x1C}) reached.push_back(received[i]);
        }
        EXPECT_EQ(reached, row.reached);
    }
}

TEST_F(BadInputTest, HalfClosedConnectionsAreAnsweredThenFreed) {
    struct Row {
        const char* label;
        std::string before;  // sent before the editor shuts its sending side
        std::size_t answers;
    };
    const Row rows[] = {
        {"a poll, then no more requests", Get("/poll"), 1},
        {"nothing at all", "", 0},
        // Never finished, so never answered; nothing of it reaches the robot.
        {"half a request line", "GET /Forw", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        UniqueSocket editor = ConnectToLoopback(port);
        ASSERT_TRUE(editor);
        ASSERT_TRUE(SendAll(editor.get(), row.before));
        ASSERT_TRUE(ShutSending(editor.get()));
        const Drained drained = DrainAnswers(editor.get(), 1000ms);
        EXPECT_EQ(drained.problem, "");
        EXPECT_EQ(drained.answers, row.answers);
        // The server saw the end and closed its side: the connection reads as ended.
        ASSERT_NO_FATAL_FAILURE(ExpectEndOfStream(editor.get()));
        EXPECT_TRUE(BystanderServed());
    }
    // Their slots were freed: 29 more connections besides the bystander are all served.
    std::vector<LoopbackClient> editors(29);
    for (LoopbackClient& editor : editors) {
        ASSERT_TRUE(editor.Connect(port));
        ASSERT_TRUE(editor.Send(Get("/poll")));
        EXPECT_TRUE(IsWholeAnswer(editor.ReadAnswer(2s)));
    }
}

TEST_F(BadInputTest, RequestDribbledByteByByteKeepsOthersServed) {
    // The dribbler's bytes are kept until its request ends, and it gets one answer; the
    // bystander is answered between its bytes.
    UniqueSocket editor = ConnectToLoopback(port);
    ASSERT_TRUE(editor);
    const std::string request = Get("/SetMotors/20/20");
    for (std::size_t i = 0; i < request.size(); ++i) {
        ASSERT_TRUE(SendAll(editor.get(), request.substr(i, 1)));
        if (i % 16 == 0) {
            const auto asked = Clock::now();
            ASSERT_TRUE(BystanderServed());
            EXPECT_LT(Clock::now() - asked, 500ms);
        }
        std::this_thread::sleep_for(2ms);
    }
    const Drained drained = DrainAnswers(editor.get(), 300ms);
    EXPECT_EQ(drained.problem, "");
    EXPECT_EQ(drained.answers, 1u);
}

TEST_F(BadInputTest, EditorThatNeverReadsItsAnswersDoesNotStallTheOthers) {
    // The editor's receive buffer is kept small, so that the answers it leaves unread soon fill
    // it and the server's send buffer behind it.
    UniqueSocket neverReads = ConnectToLoopback(port, 4096);
    ASSERT_TRUE(neverReads);
    const std::string request = "GET /crossdomain.xml HTTP/1.1\r\n\r\n";
    const auto until = Clock::now() + 8s;
    auto lastTaken = Clock::now();
    std::size_t sent = 0;
    bool othersServed = true;
    Clock::duration longestWait{};
    // Requests go one at a time, a little apart, each earning an answer. Stops once the server
    // has read none for a second (its answers to this editor are stuck) or after the time bound.
    while (Clock::now() < until && Clock::now() - lastTaken < 1s) {
        for (int i = 0; i < 50; ++i) {
            const std::ptrdiff_t taken = SendWithoutWaiting(neverReads.get(), request);
            if (taken > 0) {
                sent += static_cast<std::size_t>(taken);
                lastTaken = Clock::now();
            }
            std::this_thread::sleep_for(200us);
        }
        const auto asked = Clock::now();
        othersServed = BystanderServed(3s);
        longestWait = std::max(longestWait, Clock::now() - asked);
        if (!othersServed) break;
    }
    EXPECT_TRUE(othersServed) << "after " << sent << " bytes of requests that were never read";
    // A send to the stuck editor gives up after its bound of 1 s: no other editor waits longer.
    EXPECT_LT(longestWait, PollAnswerBound(1500ms));
    // And the stuck editor was let go: reading at last, it finds its stream ended, after at
    // most the answers that had gone out whole and a last one cut short.
    std::uint8_t chunk[8192];
    bool ended = false;
    for (const auto readUntil = Clock::now() + 5s; !ended && Clock::now() < readUntil;) {
        pollfd entry{neverReads.get(), POLLIN, 0};
        if (PollSockets(&entry, 1, 1000) <= 0) continue;
        ended = ReadSome(neverReads.get(), chunk).count <= 0;
    }
    EXPECT_TRUE(ended) << "the server kept a connection whose answers it could not send";
    // Whatever the server did with the stuck editor, a new editor is served too.
    LoopbackClient newcomer;
    ASSERT_TRUE(newcomer.Connect(port));
    ASSERT_TRUE(newcomer.Send(Get("/poll")));
    EXPECT_TRUE(IsWholeAnswer(newcomer.ReadAnswer(3s)));
}

}  // namespace
