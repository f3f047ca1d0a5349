#pragma once

#include "socket_handle.h"

// A socket-like handle that another thread can make readable: the way to wake a thread that
// sleeps in WaitForSockets (closing a socket does not wake poll or select on Linux, and under
// Wine neither closing nor shutting down can be relied on). Once signalled it stays readable
// until drained; signals that come before the drain count as one.
class WakeUpEvent {
  public:
    // 0, or the system's error code when the event cannot be made (no descriptor to spare).
    [[nodiscard]] int Create();
    void Signal();
    // Makes it unreadable again, taking every signal given so far.
    void Drain();
    [[nodiscard]] SocketHandle fd() const { return readEnd.get(); }

  private:
    OwnedSocket readEnd;
    OwnedSocket writeEnd;  // where a signal is written, when that is not readEnd itself
};
