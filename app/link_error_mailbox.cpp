#include "link_error_mailbox.h"

bool LinkErrorMailbox::Create() {
    return event.Create();
}

void LinkErrorMailbox::PostLinkError(int errorCode) {
    latestCode.store(errorCode);
    posted.store(true);
    event.Signal();
}

std::optional<int> LinkErrorMailbox::Take() {
    event.Drain();
    if (!posted.exchange(false)) return std::nullopt;
    return latestCode.load();
}
