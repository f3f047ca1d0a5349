// The sockets' seam, the same test on every platform: a listener keeps its port, the wake-up
// ends a wait from another thread, and an accepted connection carries bytes both ways.

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "loopback_client.h"
#include "socket_address.h"
#include "socket_poll.h"
#include "stream_io.h"
#include "tcp_listener.h"
#include "wake_up_event.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

class SocketsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(layer.error(), 0);
        listener = ListenOn("127.0.0.1", "0", 3);
        ASSERT_TRUE(listener.socket) << listener.problem;
        port = LocalPort(listener.socket.get());
        ASSERT_NE(port, 0);
        EXPECT_EQ(listener.port, port);
    }

    SocketLayer layer;
    ListeningSocket listener;
    std::uint16_t port = 0;
};

// SO_REUSEADDR on Windows would let another program bind our port and take the requests meant
// for us; nobody may bind it while we listen, however they ask.
TEST_F(SocketsTest, NobodyElseGetsThePortWhileWeListen) {
    UniqueSocket intruder{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    ASSERT_TRUE(intruder);
    const int on = 1;
    ::setsockopt(intruder.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                 sizeof on);
    const sockaddr_in address = Loopback(port);
    EXPECT_NE(::bind(intruder.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);

    const ListeningSocket second = ListenOn("127.0.0.1", std::to_string(port), 3);
    EXPECT_FALSE(second.socket);
    EXPECT_NE(second.errorCode, 0);
    EXPECT_FALSE(second.problem.empty()) << "the reason is missing";
}

TEST_F(SocketsTest, WakeUpEndsAWaitOnAnotherThread) {
    WakeUpEvent wakeUp;
    ASSERT_TRUE(wakeUp.Create()) << wakeUp.error();
    std::array<pollfd, 2> set{};
    set[0] = {listener.socket.get(), POLLIN, 0};  // nobody connects
    set[1] = {wakeUp.fd(), POLLIN, 0};
    int ready = -2;
    const auto start = Clock::now();
    std::thread waiter([&] { ready = PollSockets(set.data(), set.size(), 5000); });
    std::this_thread::sleep_for(100ms);  // the waiter is asleep in its wait
    wakeUp.Signal();
    waiter.join();
    EXPECT_EQ(ready, 1);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(set[0].revents, 0);
    EXPECT_NE(set[1].revents & POLLIN, 0);

    // Two signals before a drain count as one; drained, the event is quiet again.
    wakeUp.Signal();
    wakeUp.Drain();
    EXPECT_EQ(PollSockets(&set[1], 1, 0), 0);
}

TEST_F(SocketsTest, AnAcceptedConnectionCarriesBytesBothWaysThenEnds) {
    LoopbackClient editor;
    ASSERT_TRUE(editor.Connect(port));
    std::array<pollfd, 1> set{{{listener.socket.get(), POLLIN, 0}}};
    ASSERT_EQ(PollSockets(set.data(), set.size(), 5000), 1);
    ConnectionTaker taker;
    AcceptOutcome accepted = taker.Take(listener.socket.get());
    ASSERT_TRUE(accepted.socket);
    EXPECT_FALSE(accepted.listenerMustRest);
    const SocketHandle client = accepted.socket.get();
    SetSendBound(client, 1000ms);

    std::array<std::uint8_t, 1024> buffer{};
    EXPECT_FALSE(ReadArrived(client, buffer)) << "nothing has been sent yet";
    const std::string request = Get("/poll");
    ASSERT_TRUE(editor.Send(request));
    set[0] = {client, POLLIN, 0};
    ASSERT_EQ(PollSockets(set.data(), set.size(), 5000), 1);
    const std::ptrdiff_t received = ReadSome(client, buffer).count;
    ASSERT_EQ(received, static_cast<std::ptrdiff_t>(request.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), request.size()), request);

    const std::string answer = "HTTP/1.1 200 OK\r\n\r\n";
    EXPECT_EQ(WriteSome(client, answer), static_cast<std::ptrdiff_t>(answer.size()));
    ShutdownSending(client);
    EXPECT_EQ(editor.ReadAnswer(2s).value_or("<no answer>"), answer);
    EXPECT_TRUE(editor.ClosedByPeer()) << "the end of the stream follows the answer";

    // What the editor sent after it is dropped without waiting.
    ASSERT_TRUE(editor.Send("x"));
    set[0] = {client, POLLIN, 0};
    ASSERT_EQ(PollSockets(set.data(), set.size(), 5000), 1);
    EXPECT_TRUE(ReadArrived(client, buffer));
    EXPECT_FALSE(ReadArrived(client, buffer));
}

}  // namespace
