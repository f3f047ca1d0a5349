#pragma once

#include <atomic>
#include <stop_token>

#include "wake_up_event.h"

// Turns a stop request into a readable handle, so that a wait on the bus or on a socket ends
// as soon as the owner gives the work up.
class StopEvent {
  public:
    explicit StopEvent(std::stop_token stop)
        : made(event.Create()), callback(std::move(stop), Poke{this}) {}
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    // INVALID_SOCKET_HANDLE when the system had nothing to spare; requested() still tells.
    [[nodiscard]] SocketHandle fd() const { return made ? event.fd() : INVALID_SOCKET_HANDLE; }
    [[nodiscard]] bool requested() const { return stopped.load(); }

  private:
    struct Poke {
        StopEvent* owner;
        void operator()() const {
            owner->stopped.store(true);
            owner->event.Signal();
        }
    };

    std::atomic<bool> stopped{false};
    WakeUpEvent event;
    bool made = false;
    std::stop_callback<Poke> callback;  // last: it may run at once and needs the rest
};
