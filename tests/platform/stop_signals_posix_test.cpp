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

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Sets what a signal does for the whole process while it lives, and puts it back.
class Disposition {
  public:
    Disposition(int signalNumber, void (*handler)(int)) : number(signalNumber) {
        struct sigaction wanted {};
        wanted.sa_handler = handler;
        sigemptyset(&wanted.sa_mask);
        EXPECT_EQ(::sigaction(number, &wanted, &before), 0);
    }
    ~Disposition() { ::sigaction(number, &before, nullptr); }
    Disposition(const Disposition&) = delete;
    Disposition& operator=(const Disposition&) = delete;

  private:
    int number;
    struct sigaction before {};
};

// Each case runs on a thread of its own, so that the mask it leaves does not reach the others.
// The signals start at their defaults, whatever the test runner left them at.
TEST(StopSignals, CaughtThroughADescriptorOrLeftToTheirDefault) {
    const Disposition interrupt(SIGINT, SIG_DFL);
    const Disposition terminate(SIGTERM, SIG_DFL);
    const Disposition hangUp(SIGHUP, SIG_DFL);
    for (const int signalNumber : STOP_SIGNALS) {
        SCOPED_TRACE(strsignal(signalNumber));
        std::thread([signalNumber] {
            StopSignals signals;
            ASSERT_TRUE(signals.Create());
            EXPECT_GE(signals.fd(), 0);
            for (const int each : STOP_SIGNALS) EXPECT_TRUE(Blocked(each)) << strsignal(each);
            ASSERT_EQ(::pthread_kill(::pthread_self(), signalNumber), 0);
            EXPECT_EQ(signals.Take(), signalNumber);
            EXPECT_EQ(signals.Take(), 0);
        }).join();
    }

    std::thread([] {
        StopSignals signals;
        EXPECT_FALSE(signals.Create(NoDescriptorLeft));
        // Blocked with nobody to read them, they would be lost: they stay deliverable instead.
        for (const int each : STOP_SIGNALS) EXPECT_FALSE(Blocked(each)) << strsignal(each);
        EXPECT_EQ(signals.problem, std::strerror(EMFILE));
    }).join();
}

// Started by nohup, the program was meant to outlive its terminal: SIGHUP stays ignored and
// never reaches the descriptor, while SIGTERM still does.
TEST(StopSignals, ASignalIgnoredAtStartStaysIgnored) {
    const Disposition terminate(SIGTERM, SIG_DFL);
    const Disposition hangUp(SIGHUP, SIG_IGN);
    std::thread([] {
        StopSignals signals;
        ASSERT_TRUE(signals.Create());
        EXPECT_FALSE(Blocked(SIGHUP));
        ASSERT_EQ(::pthread_kill(::pthread_self(), SIGHUP), 0);
        EXPECT_EQ(signals.Take(), 0);
        ASSERT_EQ(::pthread_kill(::pthread_self(), SIGTERM), 0);
        EXPECT_EQ(signals.Take(), SIGTERM);
    }).join();
}

}  // namespace
