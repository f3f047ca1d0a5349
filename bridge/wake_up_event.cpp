#include "wake_up_event.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

bool WakeUpEvent::Create() {
    event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return event.valid();
}

void WakeUpEvent::Signal() {
    const std::uint64_t one = 1;
    // A full counter is still readable, which is all that matters here.
    [[maybe_unused]] ssize_t written = ::write(event.get(), &one, sizeof one);
}

bool WakeUpEvent::IsSignalled() const {
    pollfd entry{event.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

bool WakeUpEvent::SleepFor(std::chrono::milliseconds duration) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + duration;
    while (true) {
        // Rounded up: a timeout cut down to whole milliseconds would end a note early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        pollfd entry{event.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready == 0 && Clock::now() >= deadline) return false;
        if (ready < 0 && errno != EINTR) return false;
    }
}
