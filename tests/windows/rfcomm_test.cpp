#include "rfcomm_windows.h"

#include <gtest/gtest.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "rfcomm_failure.h"
#include "winsock_windows.h"

namespace {

using namespace std::chrono_literals;

TEST(RfcommTarget, AsksForTheSerialPortServiceAndLetsTheSystemFindTheChannel) {
    const SOCKADDR_BTH target = RfcommTarget(0x123456789ABC);
    // The layout Windows expects: packed, 30 bytes.
    EXPECT_EQ(sizeof target, 30u);
    EXPECT_EQ(target.addressFamily, 32);
    EXPECT_EQ(target.btAddr, 0x123456789ABCu);
    EXPECT_EQ(target.port, 0xFFFFFFFFu);
    // 00001101-0000-1000-8000-00805F9B34FB
    const GUID serialPort{
        0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    EXPECT_EQ(std::memcmp(&target.serviceClassId, &serialPort, sizeof serialPort), 0);
}

TEST(RfcommFailureSentence, TellsTheTeacherWhatToDo) {
    struct Row {
        int code;
        const char* sentence;
    };
    const Row rows[] = {
        {WSAETIMEDOUT, SENTENCE_ROBOT_SILENT},
        {WSAEHOSTDOWN, SENTENCE_ROBOT_SILENT},
        {WSAECONNREFUSED, SENTENCE_REFUSED},
        {WSAEACCES, SENTENCE_NOT_PAIRED},
        {WSAENETDOWN, SENTENCE_BLUETOOTH_OFF},
        {WSAEHOSTUNREACH, SENTENCE_BLUETOOTH_OFF},
        {WSAEAFNOSUPPORT, SENTENCE_NO_BLUETOOTH},
        {WSAEPROTONOSUPPORT, SENTENCE_NO_BLUETOOTH},
        {WSAESOCKTNOSUPPORT, SENTENCE_NO_BLUETOOTH},
        {WSAEINVAL, ""},  // the system's own text is all there is
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(RfcommFailureSentence(row.code), row.sentence);
    }
}

// Wine's socket layer has no Bluetooth: making the socket already fails, with 10043.
TEST(OpenRfcommSocket, SocketLayerWithoutBluetoothBecomesAPlainSentence) {
    const auto started = std::chrono::steady_clock::now();
    const RfcommSocket result = OpenRfcommSocketWithin(0x123456789ABC, 2s);
    EXPECT_FALSE(result.socket.valid());
    EXPECT_EQ(result.errorCode, WSAEPROTONOSUPPORT);
    EXPECT_EQ(result.reason, SENTENCE_NO_BLUETOOTH);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// A listening loopback socket to connect to, standing in for the robot.
class LoopbackListener : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(session.error(), 0);
        listener.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        ASSERT_TRUE(listener.valid());
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        ASSERT_EQ(::bind(listener.get(), Target(), sizeof address), 0);
        int length = sizeof address;
        ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        ASSERT_EQ(::listen(listener.get(), 1), 0);
    }

    const sockaddr* Target() const { return reinterpret_cast<const sockaddr*>(&address); }

    WinsockSession session;
    UniqueSocket listener;
    sockaddr_in address{};
};

TEST_F(LoopbackListener, ConnectWithinConnectsAndLeavesTheSocketBlocking) {
    UniqueSocket client{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    ASSERT_TRUE(client.valid());
    ASSERT_EQ(ConnectWithin(client.get(), Target(), sizeof address, 2s), 0);

    UniqueSocket served{::accept(listener.get(), nullptr, nullptr)};
    ASSERT_TRUE(served.valid());
    // A blocking read waits for the byte rather than failing with WSAEWOULDBLOCK.
    std::thread sender([&] {
        std::this_thread::sleep_for(100ms);
        (void)::send(served.get(), "\xA5", 1, 0);
    });
    char byte = 0;
    EXPECT_EQ(::recv(client.get(), &byte, 1, 0), 1);
    sender.join();
    EXPECT_EQ(byte, '\xA5');
}

TEST_F(LoopbackListener, ConnectWithinReportsARefusalWithinTheBound) {
    listener.reset();  // nobody listens at that port any more
    UniqueSocket client{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    ASSERT_TRUE(client.valid());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ConnectWithin(client.get(), Target(), sizeof address, 3s), WSAECONNREFUSED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s + 500ms);
}

}  // namespace
