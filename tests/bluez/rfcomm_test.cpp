#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <stop_token>
#include <thread>

#include "bluez/rfcomm_failure.h"
#include "child_process.h"
#include "output_log.h"
#include "private_bus.h"
#include "rfcomm.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t FAKE_ROBOT = 0x001122334455;  // the fake's device, 00:11:22:33:44:55

class CollectedLog : public LogPaneView {
  public:
    void ShowAppendedText(const std::string& text) override { text_ += text; }
    [[nodiscard]] const std::string& text() const { return text_; }

  private:
    std::string text_;
};

bool EndsWithLineBreak(const std::string& text) {
    return text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// An attempt that must have ended this long from now; the tests' robots answer at once or never.
ConnectBounds Within(std::chrono::milliseconds bound) {
    ConnectBounds bounds;
    bounds.deadline = std::chrono::steady_clock::now() + bound;
    return bounds;
}

// Our own bluetoothd stand-in on a private bus.
class FakeBlueZ : public ::testing::Test {
  protected:
    void SetUp() override { log.AttachPane(&pane); }
    void TearDown() override {
        fake.Stop();
        bus.Stop();
    }

    void StartFake(std::vector<std::string> options) {
        ASSERT_TRUE(bus.Start());
        std::vector<std::string> argv{"/usr/bin/python3", FAKE_BLUEZ_SCRIPT};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(fake.Start(argv));
        ASSERT_TRUE(fake.WaitForLine("READY", 15s));
    }

    PrivateBus bus;
    ChildProcess fake;
    CollectedLog pane;
    COutputLog log;
};

TEST_F(FakeBlueZ, HandsOverABlockingStreamToTheRobot) {
    StartFake({});
    StreamResult result = OpenRfcommStream(FAKE_ROBOT, &log);
    ASSERT_TRUE(result.stream.valid()) << result.reason;
    EXPECT_EQ(result.errorCode, 0);
    EXPECT_EQ(result.reason, "");
    EXPECT_EQ(pane.text(), "");

    std::string registered;
    ASSERT_TRUE(fake.WaitForLine("REGISTERED", 5s, &registered));
    EXPECT_EQ(registered, "REGISTERED 00001101-0000-1000-8000-00805f9b34fb role=client");
    ASSERT_TRUE(fake.WaitForLine("NEWCONN-REPLY ok", 5s));
    ASSERT_TRUE(fake.WaitForLine("UNREGISTERED", 5s));

    const int fd = result.stream.get();
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the receive thread needs blocking reads";
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    const std::uint8_t versionRequest[] = {0x00, 0x1A};
    ASSERT_EQ(::write(fd, versionRequest, sizeof versionRequest), 2);
    pollfd pfd{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
    std::uint8_t version = 0;
    ASSERT_EQ(::read(fd, &version, 1), 1);
    EXPECT_EQ(version, 0x04);
    EXPECT_TRUE(fake.WaitForLine("ROBOT-RX 001a", 5s));

    // Ours is the last copy of the socket: closing it ends the link.
    result.stream.reset();
    EXPECT_TRUE(fake.WaitForLine("ROBOT-EOF", 5s));
}

TEST(RfcommFailure, BlueZErrorsBecomeAdviceForTheUser) {
    struct Row {
        const char* name;
        const char* message;
        int errorCode;
        const char* advice;
    } const rows[] = {
        {"org.bluez.Error.Failed", "br-connection-page-timeout", EHOSTDOWN, "Switch the robot on"},
        {"org.bluez.Error.Failed", "br-connection-refused", ECONNREFUSED, "refused"},
        {"org.bluez.Error.Failed", "br-connection-key-missing", EACCES, "Pair it"},
        {"org.bluez.Error.AuthenticationFailed", "Authentication Failed", EACCES, "Pair it"},
        {"org.bluez.Error.NotReady", "br-connection-adapter-not-powered", ENETDOWN,
         "Turn Bluetooth on"},
        {"org.bluez.Error.InProgress", "br-connection-busy", EBUSY, "Wait"},
        {"org.bluez.Error.Failed", "br-connection-canceled", EBUSY, "Wait"},
        {"org.bluez.Error.Failed", "br-connection-aborted-by-remote", EIO,
         "(br-connection-aborted-by-remote)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        EXPECT_FALSE(BlueZCannotResolveService(row.name, row.message)) << "no fallback for these";
        const StreamResult result = FailureFromBlueZ(row.name, row.message);
        EXPECT_FALSE(result.stream.valid());
        EXPECT_EQ(result.errorCode, row.errorCode);
        EXPECT_TRUE(Contains(result.reason, row.advice)) << result.reason;
        EXPECT_TRUE(EndsWithLineBreak(result.reason)) << result.reason;
    }
}

// The whole road of one error: BlueZ's answer to ConnectProfile reaches the user as advice, and
// the profile is withdrawn.
TEST_F(FakeBlueZ, ConnectErrorBecomesAdviceForTheUser) {
    StartFake({"--mode", "error", "--error-name", "org.bluez.Error.Failed", "--error-message",
               "br-connection-page-timeout"});
    const StreamResult result = OpenRfcommStream(FAKE_ROBOT, &log);
    EXPECT_FALSE(result.stream.valid());
    EXPECT_EQ(result.errorCode, EHOSTDOWN);
    EXPECT_TRUE(Contains(result.reason, "Switch the robot on")) << result.reason;
    EXPECT_TRUE(EndsWithLineBreak(result.reason)) << result.reason;
    EXPECT_TRUE(fake.WaitForLine("UNREGISTERED", 5s));
    EXPECT_EQ(pane.text(), "") << "no fallback for this";
}

TEST_F(FakeBlueZ, ServiceNotFoundFallsBackToChannelOneAndSaysSo) {
    // Whether the direct connect can work depends on this machine's kernel.
    const UniqueFd probe{::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM)};
    const bool kernelHasBluetooth = probe.valid() || errno != EAFNOSUPPORT;

    struct Row {
        const char* name;
        const char* message;
    } const rows[] = {
        {"org.bluez.Error.Failed", "br-connection-sdp-search"},
        {"org.bluez.Error.NotAvailable", "br-connection-profile-unavailable"},
        // What the real bluetoothd says for a robot whose serial port service it remembers
        // but which no longer publishes it.
        {"org.bluez.Error.Failed", "br-connection-not-supported"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        CollectedLog rowPane;
        log.AttachPane(&rowPane);
        StartFake({"--mode", "error", "--error-name", row.name, "--error-message", row.message});
        const StreamResult result = OpenRfcommStream(FAKE_ROBOT, &log, Within(2s));
        EXPECT_TRUE(Contains(rowPane.text(), "trying RFCOMM channel 1")) << rowPane.text();
        EXPECT_TRUE(EndsWithLineBreak(rowPane.text()));
        // No robot is at this address, so the direct connect fails too, with its own reason.
        EXPECT_FALSE(result.stream.valid());
        EXPECT_NE(result.errorCode, 0);
        if (!kernelHasBluetooth) {
            EXPECT_EQ(result.errorCode, EAFNOSUPPORT);
            EXPECT_TRUE(Contains(result.reason, "no working Bluetooth")) << result.reason;
        }
        fake.Stop();
        bus.Stop();
    }
}

TEST(RfcommFallback, ChannelOneThatFailsTooIsARobotThatDoesNotAnswer) {
    struct Row {
        int errnum;
        const char* reasonPart;
    } const rows[] = {
        {ECONNREFUSED, "The robot did not answer"}, {EHOSTDOWN, "The robot did not answer"},
        {ETIMEDOUT, "The robot did not answer"},    {EAFNOSUPPORT, "no working Bluetooth"},
        {ENETDOWN, "Bluetooth is switched off"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.errnum);
        const StreamResult result = FailureOfFallback(row.errnum);
        EXPECT_EQ(result.errorCode, row.errnum);
        EXPECT_TRUE(Contains(result.reason, row.reasonPart)) << result.reason;
    }
}

// A robot on a Linux stack refuses a connection that overtakes its encryption set-up, most often
// the first one after pairing: one refusal is not yet the robot's answer, and the second try
// stays inside the attempt's deadline.
TEST_F(FakeBlueZ, ARefusalIsTriedOnceMoreWithinTheDeadline) {
    struct Row {
        const char* label;
        std::vector<std::string> options;
        bool connects;
    } const rows[] = {
        {"refused once", {"--mode", "refuse-once"}, true},
        {"refused every time",
         {"--mode", "error", "--error-name", "org.bluez.Error.Failed", "--error-message",
          "br-connection-refused"},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        CollectedLog rowPane;
        log.AttachPane(&rowPane);
        StartFake(row.options);
        ConnectBounds bounds;
        bounds.deadline = std::chrono::steady_clock::now() + 5s;
        const StreamResult result = OpenRfcommStream(FAKE_ROBOT, &log, bounds);
        EXPECT_LT(std::chrono::steady_clock::now(), *bounds.deadline);
        EXPECT_EQ(result.stream.valid(), row.connects) << result.reason;
        if (!row.connects) {
            EXPECT_EQ(result.errorCode, ECONNREFUSED);
            EXPECT_TRUE(Contains(result.reason, "refused")) << result.reason;
        }
        EXPECT_EQ(rowPane.text(), "") << "a second try is not news for the user";
        EXPECT_TRUE(fake.WaitForLine("CONNECT", 5s));
        EXPECT_TRUE(fake.WaitForLine("CONNECT", 5s)) << "no second try";
        EXPECT_FALSE(fake.WaitForLine("CONNECT", 300ms)) << "more than one second try";
        TearDown();
    }
}

TEST_F(FakeBlueZ, SuccessWithoutAHandedOverSocketIsAFailure) {
    StartFake({"--mode", "no-newconn"});
    const StreamResult result = OpenRfcommStream(FAKE_ROBOT, &log);
    EXPECT_FALSE(result.stream.valid());
    EXPECT_EQ(result.errorCode, EALREADY);
    EXPECT_TRUE(Contains(result.reason, "Switch the robot off and on again")) << result.reason;
}

TEST_F(FakeBlueZ, ConnectThatNeverAnswersGivesUpAtTheDeadline) {
    StartFake({"--mode", "hang"});
    const auto started = std::chrono::steady_clock::now();
    const StreamResult result = OpenRfcommStream(FAKE_ROBOT, &log, Within(1s));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(result.stream.valid());
    EXPECT_EQ(result.errorCode, ETIMEDOUT);
    EXPECT_TRUE(Contains(result.reason, "Switch the robot on")) << result.reason;
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 4s);
    // The abandoned attempt is withdrawn, so BlueZ does not go on connecting for nobody.
    EXPECT_TRUE(fake.WaitForLine("UNREGISTERED", 5s));
}

// The deadline is one for the whole attempt: a bluetoothd that stops answering before the
// connect itself does not get a bound of its own on top.
TEST_F(FakeBlueZ, OneDeadlineCoversEveryCallToBlueZ) {
    StartFake({"--stall-object-manager"});
    const auto started = std::chrono::steady_clock::now();
    const StreamResult result = OpenRfcommStream(FAKE_ROBOT, &log, Within(1s));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(result.stream.valid());
    EXPECT_EQ(result.errorCode, ETIMEDOUT);
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 2500ms);
}

TEST_F(FakeBlueZ, StopEndsTheAttemptAtOnce) {
    struct Row {
        const char* label;
        std::vector<std::string> options;
        const char* reached;
    } const rows[] = {
        {"while connecting", {"--mode", "hang"}, "CONNECT"},
        {"while listing the devices", {"--stall-object-manager"}, "STALLED"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        StartFake(row.options);
        std::stop_source stop;
        ConnectBounds bounds;
        bounds.stop = stop.get_token();
        std::chrono::steady_clock::time_point stopped;
        std::thread stopper([&] {
            ASSERT_TRUE(fake.WaitForLine(row.reached, 10s));
            stopped = std::chrono::steady_clock::now();
            stop.request_stop();
        });
        const StreamResult result = OpenRfcommStream(FAKE_ROBOT, &log, bounds);
        const auto took = std::chrono::steady_clock::now() - stopped;
        stopper.join();
        EXPECT_FALSE(result.stream.valid());
        EXPECT_EQ(result.errorCode, ECANCELED);
        EXPECT_TRUE(EndsWithLineBreak(result.reason));
        EXPECT_LT(took, 500ms);
        TearDown();
    }
}

TEST_F(FakeBlueZ, DeviceBlueZDoesNotKnowMustBePairedFirst) {
    StartFake({});
    const StreamResult result = OpenRfcommStream(0x665544332211, &log);
    EXPECT_FALSE(result.stream.valid());
    EXPECT_EQ(result.errorCode, ENODEV);
    EXPECT_TRUE(Contains(result.reason, "Pair it")) << result.reason;
}

TEST(RfcommWithoutBlueZ, FailsCleanlyWithAReason) {
    struct Row {
        const char* label;
        bool startDaemon;
        int errorCode;
        const char* reasonPart;
    } const rows[] = {
        {"no system bus", false, ENOENT, "system message bus"},
        {"a bus without bluetoothd", true, ENETDOWN, "bluetoothd"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        PrivateBus bus;
        ASSERT_TRUE(bus.Start(row.startDaemon));
        const StreamResult result = OpenRfcommStream(FAKE_ROBOT, nullptr);
        EXPECT_FALSE(result.stream.valid());
        EXPECT_EQ(result.errorCode, row.errorCode);
        EXPECT_TRUE(Contains(result.reason, row.reasonPart)) << result.reason;
        EXPECT_TRUE(Contains(result.reason, "Turn Bluetooth on")) << result.reason;
        EXPECT_TRUE(EndsWithLineBreak(result.reason));
    }
}

}  // namespace
