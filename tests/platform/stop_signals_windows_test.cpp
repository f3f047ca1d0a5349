#include <windows.h>
//
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stop_signals.h"

namespace {

using namespace std::chrono_literals;

// Counts the calls the stop signals make, from whichever thread makes them.
class Calls {
  public:
    StopSignals::Notify Counter() {
        return [this] {
            {
                std::scoped_lock guard(lock);
                ++count;
            }
            changed.notify_all();
        };
    }
    // The number of calls once there are `wanted` or, at the latest, after a bound.
    int CountOnceAt(int wanted) {
        std::unique_lock guard(lock);
        changed.wait_for(guard, 10s, [&] { return count >= wanted; });
        return count;
    }

  private:
    std::condition_variable changed;
    std::mutex lock;
    int count = 0;  // guarded by lock
};

bool Readable(SocketHandle handle) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle, &readable);
    timeval now{0, 0};
    return ::select(0, &readable, nullptr, nullptr, &now) == 1;
}

HWND StopWindowOfThisProcess() {
    struct Search {
        HWND found = nullptr;
    } search;
    ::EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            DWORD process = 0;
            ::GetWindowThreadProcessId(window, &process);
            wchar_t className[64] = {};
            ::GetClassNameW(window, className, 64);
            if (process != ::GetCurrentProcessId() ||
                std::wstring(className) != L"NorvaneStopRequests")
                return TRUE;
            reinterpret_cast<Search*>(parameter)->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

TEST(StopSignals, ConsoleEventsWakeTheLoopAndCallBack) {
    struct Case {
        DWORD event;
        int signalNumber;
        const char* label;
    };
    const Case cases[] = {
        {CTRL_C_EVENT, SIGINT, "Ctrl+C"},
        {CTRL_BREAK_EVENT, SIGTERM, "Ctrl+Break"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Calls calls;
        StopSignals signals;
        ASSERT_TRUE(signals.Create(calls.Counter())) << signals.problem;
        EXPECT_FALSE(Readable(signals.fd()));
        EXPECT_TRUE(StopSignals::OnConsoleEvent(c.event));
        EXPECT_EQ(calls.CountOnceAt(1), 1);
        EXPECT_TRUE(Readable(signals.fd()));
        EXPECT_EQ(signals.Take(), c.signalNumber);
        EXPECT_EQ(signals.Take(), 0);
        EXPECT_FALSE(Readable(signals.fd()));
    }
    // With nobody to take it, the event is left to the system's default, which ends the process.
    EXPECT_FALSE(StopSignals::OnConsoleEvent(CTRL_C_EVENT));
}

// Windows ends the process as soon as the handler of a close, log-off or shut-down returns: the
// answer waits until the program has let the robot go, that is until the signals are gone.
TEST(StopSignals, ClosingConsoleWaitsUntilTheProgramHasFinished) {
    for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
        SCOPED_TRACE(event);
        Calls calls;
        auto signals = std::make_unique<StopSignals>();
        ASSERT_TRUE(signals->Create(calls.Counter())) << signals->problem;
        std::future<bool> answered =
            std::async(std::launch::async, [event] { return StopSignals::OnConsoleEvent(event); });
        ASSERT_EQ(calls.CountOnceAt(1), 1);
        EXPECT_EQ(signals->Take(), SIGTERM);
        EXPECT_EQ(answered.wait_for(300ms), std::future_status::timeout);
        const auto released = std::chrono::steady_clock::now();
        signals.reset();
        ASSERT_EQ(answered.wait_for(2s), std::future_status::ready);
        EXPECT_TRUE(answered.get());
        EXPECT_LT(std::chrono::steady_clock::now() - released, 2s);
    }
}

// The console calls its handler on a thread of the system's, at any time: one that found the
// signals just before they went must not call into what the program has already torn down.
TEST(StopSignals, NoCallBackOnceDestroyed) {
    struct Owner {
        std::atomic<bool> gone{false};
    };
    std::atomic<bool> raising{true};
    std::atomic<int> callsAfterDestruction{0};
    std::atomic<int> callsInTime{0};
    std::thread raiser([&] {
        while (raising.load()) {
            (void)StopSignals::OnConsoleEvent(CTRL_C_EVENT);
            std::this_thread::yield();
        }
    });
    std::vector<std::unique_ptr<Owner>> owners;  // kept, so that a late call reads valid memory
    for (int round = 0; round < 300; ++round) {
        Owner* owner = owners.emplace_back(std::make_unique<Owner>()).get();
        {
            StopSignals signals;
            ASSERT_TRUE(signals.Create([&, owner] {
                (owner->gone.load() ? callsAfterDestruction : callsInTime).fetch_add(1);
            })) << signals.problem;
            std::this_thread::yield();
        }
        owner->gone.store(true);
    }
    raising.store(false);
    raiser.join();
    EXPECT_EQ(callsAfterDestruction.load(), 0);
    EXPECT_GT(callsInTime.load(), 0);  // the events did meet live signals
}

// taskkill without /F and the session's end reach a program without a console only through its
// windows.
TEST(StopSignals, WindowMessagesAskTheProgramToStop) {
    Calls calls;
    auto signals = std::make_unique<StopSignals>();
    ASSERT_TRUE(signals->Create(calls.Counter())) << signals->problem;
    EXPECT_EQ(StopWindowOfThisProcess(), nullptr);
    signals->WatchWindowMessages();
    const HWND window = StopWindowOfThisProcess();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(::IsWindowVisible(window));

    ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
    ASSERT_EQ(calls.CountOnceAt(1), 1);
    EXPECT_EQ(signals->Take(), SIGTERM);
    EXPECT_TRUE(::IsWindow(window));  // it goes with the signals, not before

    // The session may end the process as soon as WM_ENDSESSION is answered.
    std::future<LRESULT> answered = std::async(std::launch::async, [window] {
        DWORD_PTR result = 0;
        return ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_BLOCK, 10000, &result);
    });
    ASSERT_EQ(calls.CountOnceAt(2), 2);
    EXPECT_EQ(signals->Take(), SIGTERM);
    EXPECT_EQ(answered.wait_for(300ms), std::future_status::timeout);
    signals.reset();
    ASSERT_EQ(answered.wait_for(3s), std::future_status::ready);
    EXPECT_NE(answered.get(), 0);
    EXPECT_EQ(StopWindowOfThisProcess(), nullptr);
}

}  // namespace
