#pragma once

#include <chrono>

#include "unique_fd.h"

// A descriptor that another thread can make readable: the way to wake a thread that sleeps in
// poll (closing a socket does not wake poll or select on Linux). Once signalled it stays
// readable; it is meant for "stop now", not for counting.
class WakeUpEvent {
  public:
    // false when the system has no descriptor to spare.
    [[nodiscard]] bool Create();
    void Signal();
    [[nodiscard]] bool IsSignalled() const;
    // Sleeps for `duration` or until Signal, whichever comes first; true when signalled.
    bool SleepFor(std::chrono::milliseconds duration) const;
    [[nodiscard]] int fd() const { return event.get(); }

  private:
    UniqueFd event;
};
