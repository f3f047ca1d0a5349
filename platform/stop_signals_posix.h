#pragma once

#include <signal.h>
#include <sys/signalfd.h>

#include <string>

#include "unique_fd.h"

// SIGINT, SIGTERM and SIGHUP (the terminal closed) as a readable descriptor instead of a
// handler, so that the main loop stops the program in its own time; one of them that the
// program was started with ignored (nohup's SIGHUP) is left ignored. Create must run before any
// thread starts: threads inherit the blocked signals, and a signal not blocked everywhere could end
// the process.
class StopSignals {
  public:
    // Makes the descriptor, as signalfd does (tests make it fail).
    using DescriptorMaker = int (*)(int fd, const sigset_t* mask, int flags);

    // false when the descriptor cannot be made: the signals are then left unblocked, so that
    // they still end the program the default way, and problem says why.
    [[nodiscard]] bool Create(DescriptorMaker make = ::signalfd);
    [[nodiscard]] int fd() const { return signals.get(); }
    // The number of the signal that arrived (clears it); 0 when none was waiting.
    [[nodiscard]] int Take();

    std::string problem;

  private:
    UniqueFd signals;
};
