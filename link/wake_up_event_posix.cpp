#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "wake_up_event.h"

struct WakeUpEvent::Ends {
    UniqueFd event;
};

WakeUpEvent::WakeUpEvent() = default;
WakeUpEvent::~WakeUpEvent() = default;

bool WakeUpEvent::Create() {
    auto made = std::make_unique<Ends>();
    made->event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!made->event) {
        error_ = errno;
        return false;
    }
    error_ = 0;
    ends = std::move(made);
    return true;
}

void WakeUpEvent::Signal() {
    if (!ends) return;
    const std::uint64_t one = 1;
    // A full counter is still readable, which is all that matters here.
    [[maybe_unused]] ssize_t written = ::write(ends->event.get(), &one, sizeof one);
}

void WakeUpEvent::Drain() {
    if (!ends) return;
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t taken = ::read(ends->event.get(), &count, sizeof count);
}

SocketHandle WakeUpEvent::fd() const {
    return ends ? ends->event.get() : INVALID_SOCKET_HANDLE;
}
