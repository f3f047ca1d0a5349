#include "bluez/bus_wait.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "bluez/bluez_timeouts.h"

namespace {

int MillisecondsUntil(BusClock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - BusClock::now());
    return left.count() > 0 ? static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)) : 0;
}

// The answer to one call made with CallWithin.
struct PendingReply {
    bool arrived = false;
    SdBusMessage reply;
};

int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<PendingReply*>(userdata);
    pending->arrived = true;
    pending->reply.reset(sd_bus_message_ref(reply));
    return 0;
}

// The bus's own next timeout (an absolute CLOCK_MONOTONIC time), as a point on our clock.
BusClock::time_point BusTimeout(sd_bus* bus, BusClock::time_point otherwise) {
    std::uint64_t usec = 0;
    if (sd_bus_get_timeout(bus, &usec) < 0 || usec == UINT64_MAX) return otherwise;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
                         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    const auto left = std::chrono::microseconds(usec > nowUsec ? usec - nowUsec : 0);
    return std::min(otherwise, BusClock::now() + left);
}

// One wait for the bus's descriptor: 1 ready (or the bus's own timeout is due), 0 `until` or
// the deadline passed, negative on a stop or a failure.
int WaitForBus(sd_bus* bus, BusClock::time_point until, const WaitLimits& limits) {
    const int events = sd_bus_get_events(bus);
    if (events < 0) return events;
    const BusClock::time_point wake = BusTimeout(bus, until);
    const int r = WaitForDescriptor(sd_bus_get_fd(bus), static_cast<short>(events), wake, limits);
    if (r == 0 && wake < std::min(until, limits.deadline)) return 1;
    return r;
}

}  // namespace

int WaitForDescriptor(int fd, short events, BusClock::time_point until, const WaitLimits& limits) {
    while (true) {
        if (limits.stop.requested()) return -ECANCELED;
        const int left = MillisecondsUntil(std::min(until, limits.deadline));
        if (left == 0) return 0;
        std::array<pollfd, 2> waitSet{{{fd, events, 0}, {limits.stop.fd(), POLLIN, 0}}};
        const nfds_t count = limits.stop.fd() >= 0 ? 2 : 1;
        const int ready = ::poll(waitSet.data(), count, left);
        if (ready < 0 && errno != EINTR) return -errno;
        if (ready > 0 && waitSet[0].revents != 0) return 1;
    }
}

int CallWithin(sd_bus* bus, sd_bus_message* call, BusClock::time_point bound,
               const WaitLimits& limits, SdBusMessage& reply, SdBusError& error) {
    const BusClock::time_point until = std::min(bound, limits.deadline);
    PendingReply pending;
    sd_bus_slot* rawSlot = nullptr;
    // sd-bus's own timeout lies beyond ours, so that ours is the one that decides.
    const auto usec =
        std::chrono::duration_cast<std::chrono::microseconds>(until - BusClock::now()).count();
    int r = sd_bus_call_async(
        bus, &rawSlot, call, OnReply, &pending,
        static_cast<std::uint64_t>(std::max<std::int64_t>(usec, 0)) + BLUEZ_CALL_TIMEOUT_USEC);
    // Dropping the slot on the way out means no late answer can reach a gone PendingReply.
    const SdBusSlot slot{rawSlot};
    if (r < 0) return r;
    while (!pending.arrived) {
        if ((r = sd_bus_process(bus, nullptr)) < 0) return r;
        if (r > 0) continue;
        r = WaitForBus(bus, until, limits);
        if (r < 0) return r;
        if (r == 0 && !pending.arrived) return -ETIMEDOUT;
    }
    if (const sd_bus_error* e = sd_bus_message_get_error(pending.reply.get()); e != nullptr) {
        sd_bus_error_copy(error.get(), e);
        return -EIO;
    }
    reply = std::move(pending.reply);
    return 0;
}

int RunBusUntil(sd_bus* bus, BusClock::time_point until, const WaitLimits& limits,
                const bool& flag) {
    while (true) {
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) return r;
        if (flag) return 0;
        if (r > 0) continue;
        if (std::min(until, limits.deadline) <= BusClock::now()) return 0;
        r = WaitForBus(bus, until, limits);
        if (r <= 0) return r;
    }
}
