#include "socket_connect.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "stream_io.h"
#include "tcp_listener.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A listening loopback socket to connect to, standing in for the robot.
class LoopbackTarget : public ::testing::Test {
  protected:
    void SetUp() override {
        listener = ListenOnTcp("127.0.0.1", 0);
        ASSERT_TRUE(listener.socket) << listener.problem;
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(listener.boundPort);
    }

    int Connect(const UniqueSocket& client, std::chrono::milliseconds bound) {
        return ConnectBefore(client.get(), reinterpret_cast<const sockaddr*>(&address),
                             sizeof address, Clock::now() + bound);
    }

    TcpListener listener;
    sockaddr_in address{};
};

TEST_F(LoopbackTarget, ConnectsAndLeavesTheSocketBlocking) {
    UniqueSocket client{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    ASSERT_TRUE(client.valid());
    ASSERT_EQ(Connect(client, 2s), 0);

    AcceptOutcome accepted = AcceptConnection(listener.socket.get());
    ASSERT_TRUE(accepted.socket) << accepted.errorCode;
    UniqueSocket served = std::move(accepted.socket);
    // A blocking read waits for the byte rather than failing at once as "would block".
    std::jthread sender([&served] {
        std::this_thread::sleep_for(100ms);
        const std::uint8_t frameStart = 0xA5;
        EXPECT_EQ(WriteAll(served.get(), std::span(&frameStart, 1)), 0);
    });
    std::uint8_t byte = 0;
    const ReadOutcome got = ReadSome(client.get(), std::span(&byte, 1));
    EXPECT_EQ(got.count, 1) << got.errorCode;
    EXPECT_EQ(byte, 0xA5);
}

TEST_F(LoopbackTarget, RefusalComesBackWithinTheBound) {
    listener.socket.reset();  // nobody listens at that port any more
    UniqueSocket client{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    ASSERT_TRUE(client.valid());
    const auto started = Clock::now();
    EXPECT_EQ(Connect(client, 3s), SOCKET_REFUSED);
    EXPECT_LT(Clock::now() - started, 3s + 500ms);
}

}  // namespace
