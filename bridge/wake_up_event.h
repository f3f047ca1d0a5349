#pragma once

#include "unique_fd.h"

// A descriptor that another thread can make readable: the way to wake a thread that sleeps in
// poll (closing a socket does not wake poll or select on Linux). Once signalled it stays
// readable until drained; signals that come before the drain count as one.
class WakeUpEvent {
  public:
    // 0, or the system's error code when the event cannot be made (no descriptor to spare).
    [[nodiscard]] int Create();
    void Signal();
    // Makes it unreadable again, taking every signal given so far.
    void Drain();
    [[nodiscard]] int fd() const { return event.get(); }

  private:
    UniqueFd event;
};
