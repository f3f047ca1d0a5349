#include "retry_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

bool RetryTimer::Create() {
    timer.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    return timer.valid();
}

void RetryTimer::Arm(std::chrono::milliseconds delay) {
    itimerspec spec{};
    // An all-zero value would disarm the timer instead.
    const auto nanoseconds = std::chrono::nanoseconds(delay).count() + 1;
    spec.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    ::timerfd_settime(timer.get(), 0, &spec, nullptr);
}

void RetryTimer::Disarm() {
    const itimerspec off{};
    ::timerfd_settime(timer.get(), 0, &off, nullptr);
}

bool RetryTimer::TakeExpiry() {
    std::uint64_t expirations = 0;
    return ::read(timer.get(), &expirations, sizeof expirations) == sizeof expirations &&
           expirations > 0;
}
