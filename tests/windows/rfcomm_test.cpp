#include "rfcomm_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "rfcomm_sentences.h"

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
TEST(OpenRfcommStream, SocketLayerWithoutBluetoothBecomesAPlainSentence) {
    const auto started = std::chrono::steady_clock::now();
    ConnectBounds bounds;
    bounds.deadline = started + 2s;
    const StreamResult result = OpenRfcommStream(0x123456789ABC, nullptr, bounds);
    EXPECT_FALSE(result.stream.valid());
    EXPECT_EQ(result.errorCode, WSAEPROTONOSUPPORT);
    EXPECT_EQ(result.reason, SENTENCE_NO_BLUETOOTH);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
