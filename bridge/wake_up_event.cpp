#include "wake_up_event.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

int WakeUpEvent::Create() {
    readEnd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return readEnd.valid() ? 0 : errno;
}

void WakeUpEvent::Signal() {
    const std::uint64_t one = 1;
    // A full counter is still readable, which is all that matters here.
    [[maybe_unused]] ssize_t written = ::write(readEnd.get(), &one, sizeof one);
}

void WakeUpEvent::Drain() {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t taken = ::read(readEnd.get(), &count, sizeof count);
}
