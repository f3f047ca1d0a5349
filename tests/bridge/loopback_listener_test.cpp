// The editor's listener: a port that is taken is one log line that names the address, the port
// and the system's reason; a burst of connections is queued whole.

#include "loopback_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "socket_address.h"
#include "socket_connect.h"

namespace {

TEST(LoopbackListener, APortThatIsTakenIsOneLineWithTheReason) {
    SocketLayer layer;
    ASSERT_EQ(layer.error(), 0);
    const ListenerResult first = OpenLoopbackListener("0");
    ASSERT_TRUE(first.socket) << first.problem;
    const std::uint16_t port = LocalPort(first.socket.get());
    ASSERT_NE(port, 0);

    const std::string portText = std::to_string(port);
    const ListenerResult second = OpenLoopbackListener(portText.c_str());
    EXPECT_FALSE(second.socket);
    const std::string start = "Cannot listen on 127.0.0.1:" + portText + ": ";
    EXPECT_EQ(second.problem.rfind(start, 0), 0u) << second.problem;
    EXPECT_GT(second.problem.size(), start.size() + 2) << "the reason is missing";
    EXPECT_TRUE(second.problem.ends_with("\r\n")) << second.problem;
}

// The server takes one connection per pass of its loop, and may be busy answering when the
// editor opens several at once. A connection that finds the queue full loses its SYN and waits a
// whole second for the retry; every one of a burst larger than the server's 30 slots must be
// queued at once, with nobody accepting meanwhile.
TEST(LoopbackListener, ABurstOfConnectionsIsQueuedWithoutLoss) {
    SocketLayer layer;
    ASSERT_EQ(layer.error(), 0);
    const ListenerResult listener = OpenLoopbackListener("0");
    ASSERT_TRUE(listener.socket) << listener.problem;
    const StreamAddresses addresses =
        ResolveStreamAddresses("127.0.0.1", std::to_string(LocalPort(listener.socket.get())));
    ASSERT_FALSE(addresses.found.empty()) << addresses.problem;
    const StreamAddress& address = addresses.found.front();

    std::vector<UniqueSocket> burst;
    for (int connection = 0; connection < 40; ++connection) {
        UniqueSocket editor = OpenStreamSocket(address);
        ASSERT_TRUE(editor);
        // Far less than the second a lost SYN costs; a queued loopback connection completes
        // in well under a millisecond.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        ASSERT_EQ(ConnectBefore(editor.get(), address.get(), address.length, deadline), 0)
            << "connection " << connection << " was not queued";
        burst.push_back(std::move(editor));
    }
}

}  // namespace
