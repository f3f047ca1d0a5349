#pragma once

#include <string>

#include "wake_up_event.h"

// Ctrl+C, Ctrl+Break and the console closing, taken by a console handler that wakes the main
// loop instead of ending the process. One at a time in a process.
class StopSignals {
  public:
    StopSignals() = default;
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // false when the handler cannot be installed; problem then says why.
    [[nodiscard]] bool Create();
    [[nodiscard]] SocketHandle fd() const { return event.fd(); }
    // SIGINT for Ctrl+C, SIGTERM for the others (clears it); 0 when none was waiting.
    [[nodiscard]] int Take();

    std::string problem;

  private:
    WakeUpEvent event;
    bool installed = false;
};
