#include <windows.h>
//
#include <dbt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "device_discovery.h"

namespace {

using namespace std::chrono_literals;

// Counts the listings the watch hands over, and the thread they come on.
class Listings {
  public:
    void Take(const DeviceListing& /*listing*/) {
        std::scoped_lock guard(lock);
        ++count;
        thread = std::this_thread::get_id();
        told.notify_all();
    }
    [[nodiscard]] bool WaitFor(int atLeast) {
        std::unique_lock guard(lock);
        return told.wait_for(guard, 10s, [&] { return count >= atLeast; });
    }
    [[nodiscard]] std::thread::id Thread() {
        std::scoped_lock guard(lock);
        return thread;
    }

  private:
    std::mutex lock;
    std::condition_variable told;
    int count = 0;
    std::thread::id thread;
};

// The window's device list follows the watch alone: it lists at once, again when Windows tells
// its top-level windows that devices came or went, and again when asked to look.
TEST(KnownDeviceWatch, ListsAtStartOnTheSystemsNoticeAndWhenAsked) {
    Listings listings;
    KnownDeviceWatch watch;
    watch.Start([&listings](DeviceListing listing) { listings.Take(listing); });
    ASSERT_TRUE(listings.WaitFor(1)) << "no listing at start";
    EXPECT_NE(listings.Thread(), std::this_thread::get_id());

    // As Windows tells every top-level window when a device is paired or forgotten.
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0,
                          SMTO_ABORTIFHUNG, 5000, &answer);
    EXPECT_TRUE(listings.WaitFor(2)) << "no listing after the system's notice";

    watch.LookAgain();
    EXPECT_TRUE(listings.WaitFor(3)) << "no listing when asked to look again";
    watch.Stop();
}

// taskkill without /F asks each top-level window of the program to close, the watch's hidden one
// too; once that window had gone, the watch could no longer be told to end and the program hung
// on its way out.
TEST(KnownDeviceWatch, OutlivesARequestToCloseItsWindow) {
    Listings listings;
    KnownDeviceWatch watch;
    watch.Start([&listings](DeviceListing listing) { listings.Take(listing); });
    ASSERT_TRUE(listings.WaitFor(1));
    const HWND window = ::FindWindowW(L"NorvaneKnownDeviceWatch", nullptr);
    ASSERT_NE(window, nullptr);
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(window));
    watch.LookAgain();
    EXPECT_TRUE(listings.WaitFor(2)) << "no listing when asked to look again";
    watch.Stop();
}

// Stopped at once, often before its thread has made its window: Stop still returns.
TEST(KnownDeviceWatch, StopsEvenBeforeItsWindowIsMade) {
    for (int i = 0; i < 20; ++i) {
        KnownDeviceWatch watch;
        watch.Start([](DeviceListing) {});
        watch.Stop();
    }
}

}  // namespace
