#include "log_line_mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

bool LogLineMailbox::Create() {
    event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return event.valid();
}

void LogLineMailbox::Post(std::string line) {
    {
        std::scoped_lock lock(linesLock);
        lines.push_back(std::move(line));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(event.get(), &one, sizeof one);
}

std::vector<std::string> LogLineMailbox::Take() {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t got = ::read(event.get(), &count, sizeof count);
    std::scoped_lock lock(linesLock);
    return std::exchange(lines, {});
}
