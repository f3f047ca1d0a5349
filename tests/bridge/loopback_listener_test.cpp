// The editor's listener: a port that is taken is one log line that names the address, the port
// and the system's reason.

#include "loopback_listener.h"

#include <gtest/gtest.h>

#include <string>

#include "socket_address.h"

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

}  // namespace
