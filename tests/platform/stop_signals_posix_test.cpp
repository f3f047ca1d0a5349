#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "stop_signals.h"

namespace {

int NoDescriptorLeft(int, const sigset_t*, int) {
    errno = EMFILE;
    return -1;
}

bool Blocked(int signalNumber) {
    sigset_t current;
    sigemptyset(&current);
    EXPECT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &current), 0);
    return sigismember(&current, signalNumber) == 1;
}

// Each case runs on a thread of its own, so that the mask it leaves does not reach the others.
TEST(StopSignals, CaughtThroughADescriptorOrLeftToTheirDefault) {
    std::thread([] {
        StopSignals signals;
        ASSERT_TRUE(signals.Create());
        EXPECT_GE(signals.fd(), 0);
        EXPECT_TRUE(Blocked(SIGINT));
        EXPECT_TRUE(Blocked(SIGTERM));
        ASSERT_EQ(::pthread_kill(::pthread_self(), SIGTERM), 0);
        EXPECT_EQ(signals.Take(), SIGTERM);
        EXPECT_EQ(signals.Take(), 0);
    }).join();

    std::thread([] {
        StopSignals signals;
        EXPECT_FALSE(signals.Create(NoDescriptorLeft));
        // Blocked with nobody to read them, they would be lost: they stay deliverable instead.
        EXPECT_FALSE(Blocked(SIGINT));
        EXPECT_FALSE(Blocked(SIGTERM));
        EXPECT_EQ(signals.problem, std::strerror(EMFILE));
    }).join();
}

}  // namespace
