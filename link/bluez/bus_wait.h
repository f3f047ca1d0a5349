#pragma once

#include <chrono>
#include <stop_token>

#include "bluez/sd_bus_handle.h"
#include "stop_event.h"

// Waiting on the bus or on a socket with a deadline and a stop that ends the wait at once, for
// work on a thread that its owner may want back at any moment (a connect attempt given up, a
// watch stopped while the window closes).

using BusClock = std::chrono::steady_clock;

// The limits of one piece of work, shared by every step of it.
struct WaitLimits {
    BusClock::time_point deadline;
    const StopEvent& stop;
};

// Waits until fd is ready for events (1), until or the deadline passes (0), or a stop is
// requested (-ECANCELED); another negative errno when poll fails.
[[nodiscard]] int WaitForDescriptor(int fd, short events, BusClock::time_point until,
                                    const WaitLimits& limits);

// Sends call and runs the bus, dispatching whatever else arrives (signals, NewConnection),
// until its reply has come, `bound` or the deadline has passed (-ETIMEDOUT) or a stop is
// requested (-ECANCELED). Like sd_bus_call: 0 with reply set, or a negative errno, with error
// set when the peer answered with an error.
[[nodiscard]] int CallWithin(sd_bus* bus, sd_bus_message* call, BusClock::time_point bound,
                             const WaitLimits& limits, SdBusMessage& reply, SdBusError& error);

// Runs the bus, dispatching what arrives, until `until` or the deadline has passed or `flag`
// has been set by a handler. Returns 0, -ECANCELED on a stop, or a negative errno when the bus
// broke.
[[nodiscard]] int RunBusUntil(sd_bus* bus, BusClock::time_point until, const WaitLimits& limits,
                              const bool& flag);
