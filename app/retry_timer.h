#pragma once

#include <chrono>

#include "unique_fd.h"

// A one-shot timer as a descriptor, for a main loop that sleeps in poll.
class RetryTimer {
  public:
    [[nodiscard]] bool Create();
    void Arm(std::chrono::milliseconds delay);
    void Disarm();
    [[nodiscard]] int fd() const { return timer.get(); }
    // true when the timer has expired since it was armed (and clears that).
    [[nodiscard]] bool TakeExpiry();

  private:
    UniqueFd timer;
};
