#include "link_error_mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

bool LinkErrorMailbox::Create() {
    event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return event.valid();
}

void LinkErrorMailbox::PostLinkError(int errorCode) {
    latestCode.store(errorCode);
    posted.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(event.get(), &one, sizeof one);
}

std::optional<int> LinkErrorMailbox::Take() {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t got = ::read(event.get(), &count, sizeof count);
    if (!posted.exchange(false)) return std::nullopt;
    return latestCode.load();
}
