#include "wake_up_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "socket_poll.h"

namespace {

bool Readable(const WakeUpEvent& event, int waitMs = 0) {
    pollfd watch{event.fd(), POLLIN, 0};
    return PollSockets(&watch, 1, waitMs) == 1 && (watch.revents & POLLIN) != 0;
}

TEST(WakeUpEvent, ReadableFromTheFirstSignalUntilDrained) {
    WakeUpEvent event;
    ASSERT_TRUE(event.Create()) << event.error();
    EXPECT_FALSE(Readable(event));
    event.Signal();
    event.Signal();
    EXPECT_TRUE(Readable(event, 1000));
    // Both signals go with one drain.
    event.Drain();
    EXPECT_FALSE(Readable(event));
    event.Signal();
    EXPECT_TRUE(Readable(event, 1000));
}

TEST(WakeUpEvent, WakesAWaitWithoutTimeOnAnotherThread) {
    WakeUpEvent event;
    ASSERT_TRUE(event.Create()) << event.error();
    std::jthread signaller([&event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        event.Signal();
    });
    EXPECT_TRUE(Readable(event, -1));
}

TEST(WakeUpEvent, SignalBeforeCreateIsHarmless) {
    WakeUpEvent event;
    event.Signal();
    event.Drain();
    EXPECT_EQ(event.fd(), INVALID_SOCKET_HANDLE);
}

}  // namespace
