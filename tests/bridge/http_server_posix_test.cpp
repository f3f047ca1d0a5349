// What the bridge server does with the POSIX system's own limits: running out of descriptors,
// and the system's texts for a listener that cannot be made.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "bridge_server_fixture.h"

namespace {

using namespace bridge_server_test;
using namespace std::chrono_literals;

// Lowers the process's descriptor limit so that only `spare` more descriptors can be opened,
// and puts it back when restored or gone, also when an assertion ends the test early.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(int spare) {
        if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) return;
        const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (next < 0) return;
        ::close(next);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(next + spare);
        lowered = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~DescriptorLimit() { Restore(); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    [[nodiscard]] bool Lowered() const { return lowered; }
    void Restore() {
        if (lowered) lowered = ::setrlimit(RLIMIT_NOFILE, &saved) != 0;
    }

  private:
    rlimit saved{};
    bool lowered = false;
};

// Regression: with no descriptor left, accept failed, the waiting connection kept the listener
// readable, and the server thread spun at full speed.
TEST_F(BridgeServerTest, RunningOutOfDescriptorsDoesNotSpin) {
    StartServer();
    {
        // The server thread is up and serving before descriptors run short. Twice: the second
        // answer comes only after the thread has been round its loop with an editor to watch,
        // so the sanitizer builds have already checked the virtual calls that loop makes. Their
        // check of a call it has not seen yet opens a pipe, and with no descriptor left it
        // would report a sound object as corrupt.
        LoopbackClient first = Client();
        ASSERT_EQ(Ask(first, "/poll"), NOT_CONNECTED_ANSWER);
        LoopbackClient second = Client();
        ASSERT_EQ(Ask(second, "/poll"), NOT_CONNECTED_ANSWER);
    }
    // Room for a few more descriptors only: the clients' sockets and the server's accepts.
    DescriptorLimit limit(4);
    ASSERT_TRUE(limit.Lowered());
    std::vector<LoopbackClient> clients(4);
    for (LoopbackClient& client : clients) (void)client.Connect(server.BoundPort());

    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(300ms);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    limit.Restore();
    ASSERT_FALSE(limit.Lowered());
    const auto cpuMicroseconds = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000LL + r.ru_utime.tv_usec +
               r.ru_stime.tv_usec;
    };
    EXPECT_LT(cpuMicroseconds(after) - cpuMicroseconds(before), 100000);

    // With descriptors to spare again, new editors are served.
    clients.clear();
    LoopbackClient client = Client();
    EXPECT_EQ(Ask(client, "/poll"), NOT_CONNECTED_ANSWER);
}

// Regression: a wake-up event the system would not give was told as a port we could not listen
// on, and the teacher went looking for another program on the port.
TEST_F(BridgeServerTest, AMissingWakeUpEventIsToldAsSuch) {
    // Taken first: the sanitizer's check of a member access may itself need a descriptor.
    HTTPServer& bridge = server;
    BTZembrolitavance& robotLink = link;
    const std::string anyPort = "0";
    // One descriptor left: the listener takes it.
    DescriptorLimit limit(1);
    ASSERT_TRUE(limit.Lowered());
    const bool started = bridge.Start(robotLink, anyPort);
    limit.Restore();
    ASSERT_FALSE(limit.Lowered());
    EXPECT_FALSE(started);
    EXPECT_EQ(server.startProblem,
              "Cannot start the Scratch bridge: the system gave it no wake-up event: Too many "
              "open files\r\n");
    EXPECT_EQ(server.BoundPort(), 0);
}

TEST_F(BridgeServerTest, ListenerProblemsAreOneLineWithAddressPortAndReason) {
    // A port that is taken: hold one on the loopback address.
    const LoopbackPort holder = BindLoopbackPort(true);
    ASSERT_TRUE(holder.socket);
    const std::string taken = std::to_string(holder.port);

    struct Case {
        std::string port;
        std::string problem;
    };
    const Case cases[] = {
        {taken, "Cannot listen on 127.0.0.1:" + taken + ": Address already in use\r\n"},
        {"abc", "Cannot listen on 127.0.0.1:abc: Servname not supported for ai_socktype\r\n"},
        // The resolver would wrap it to 34463, or take "" as any free port.
        {"99999",
         "Cannot listen on 127.0.0.1:99999: The port must be a number from 1 to 65535\r\n"},
        {"", "Cannot listen on 127.0.0.1:: The port must be a number from 1 to 65535\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_FALSE(server.Start(link, c.port));
        EXPECT_EQ(server.startProblem, c.problem);
        EXPECT_EQ(server.BoundPort(), 0);
    }
    // A port that works afterwards clears the problem.
    EXPECT_TRUE(server.Start(link, "0"));
    EXPECT_EQ(server.startProblem, "");
}

}  // namespace
