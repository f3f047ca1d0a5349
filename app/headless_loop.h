#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// The headless program's main loop, the part of it that differs per platform: the thread that
// calls Run sleeps until a stop is asked for (SIGINT, SIGTERM and SIGHUP; on Windows Ctrl+C, the
// console closing, taskkill and the session's end), another thread wakes it, or the retry's
// time has come. poll on Linux, the thread's message queue on Windows.
class HeadlessLoop {
  public:
    struct Handlers {
        std::function<void()> woken;     // after Wake
        std::function<void()> retryDue;  // the armed retry's time has come
    };

    HeadlessLoop();
    ~HeadlessLoop();  // not copyable: the platform part is its own

    // Takes the requests to stop away from their default, which ends the process at once, and
    // sets up what the loop sleeps on. On the loop's thread, before any other thread starts
    // (threads inherit what it sets up). false when it cannot; problem then says why in a
    // sentence.
    [[nodiscard]] bool Create();

    // Callable from any thread: the loop calls woken soon after, once or more.
    void Wake();
    // One retry at a time: arming again moves it.
    void ArmRetry(std::chrono::milliseconds delay);
    void DisarmRetry();
    // Until a stop is asked for (empty result) or the loop itself fails (the reason).
    [[nodiscard]] std::string Run(const Handlers& handlers);

    std::string problem;

  private:
    struct Platform;
    std::unique_ptr<Platform> platform;
};
