#pragma once

#include "unique_fd.h"

// SIGINT and SIGTERM as a readable descriptor instead of a handler, so that the main loop
// stops the program in its own time. Create must run before any thread starts: threads
// inherit the blocked signals, and a signal not blocked everywhere could end the process.
class StopSignals {
  public:
    [[nodiscard]] bool Create();
    [[nodiscard]] int fd() const { return signals.get(); }
    // The number of the signal that arrived (clears it); 0 when none was waiting.
    [[nodiscard]] int Take();

  private:
    UniqueFd signals;
};
