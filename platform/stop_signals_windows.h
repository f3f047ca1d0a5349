#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "wake_up_event.h"

// The requests to end the program: Ctrl+C, Ctrl+Break, the console closing, log-off and
// shut-down, taken by a console handler that wakes the main loop instead of ending the process;
// for a program without a window of its own also WM_CLOSE (taskkill) and WM_ENDSESSION, taken by
// a hidden window. One at a time in a process.
//
// Windows ends the process soon after a close, log-off or shut-down request has been answered,
// so those are answered only once this object is gone (or after a grace time): the program
// lets the robot go first.
class StopSignals {
  public:
    // Runs on the thread the request arrives on, a thread of the system's: it may only post or
    // signal. Never called once the destructor has returned.
    using Notify = std::function<void()>;

    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // false when the handler cannot be installed; problem then says why.
    [[nodiscard]] bool Create(Notify notify = {});
    // Also takes WM_CLOSE and WM_ENDSESSION, through a hidden top-level window on a thread of its
    // own. Without a desktop to put it on the program runs all the same, without them.
    void WatchWindowMessages();
    [[nodiscard]] SocketHandle fd() const;
    // SIGINT for Ctrl+C, SIGTERM for the others (clears it); 0 when none was waiting.
    [[nodiscard]] int Take();

    // What the console's handler does with an event; false when no StopSignals takes it, so
    // that the system's default ends the process. Tests raise events through it as the system
    // would, from threads of their own.
    static bool OnConsoleEvent(unsigned long event);

    std::string problem;

    struct State;  // shared with the handlers, which may still hold it when this is gone

  private:
    std::shared_ptr<State> state;
    std::thread windowThread;
};
