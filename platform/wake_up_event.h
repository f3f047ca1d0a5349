#pragma once

#include <memory>

#include "socket_handle.h"

// A handle that another thread can make readable: the way to wake a thread that sleeps in poll
// or select (closing a socket does not wake poll or select on Linux, and Windows has no event
// that select can watch). Once signalled it stays readable until drained; signals that come
// before the drain count as one. An eventfd on Linux, a loopback socket pair on Windows.
class WakeUpEvent {
  public:
    WakeUpEvent();
    ~WakeUpEvent();
    WakeUpEvent(const WakeUpEvent&) = delete;
    WakeUpEvent& operator=(const WakeUpEvent&) = delete;

    // false when the system has nothing to spare; error() then gives its code.
    [[nodiscard]] bool Create();
    // Callable from any thread, also before Create or after it failed (then it does nothing).
    void Signal();
    // Makes it unreadable again, taking every signal given so far.
    void Drain();
    // What to watch for reading; INVALID_SOCKET_HANDLE before Create.
    [[nodiscard]] SocketHandle fd() const;
    // The system's code for the last failed Create; 0 when none failed.
    [[nodiscard]] int error() const { return error_; }

  private:
    struct Ends;  // the platform's
    std::unique_ptr<Ends> ends;
    int error_ = 0;
};
