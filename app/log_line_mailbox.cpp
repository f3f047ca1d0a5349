#include "log_line_mailbox.h"

#include <utility>

bool LogLineMailbox::Create() {
    return event.Create();
}

void LogLineMailbox::Post(std::string line) {
    {
        std::scoped_lock lock(linesLock);
        lines.push_back(std::move(line));
    }
    event.Signal();
}

std::vector<std::string> LogLineMailbox::Take() {
    event.Drain();
    std::scoped_lock lock(linesLock);
    return std::exchange(lines, {});
}
