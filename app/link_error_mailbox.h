#pragma once

#include <atomic>
#include <optional>

#include "bt_zembrolitavance.h"
#include "wake_up_event.h"

// Hands the receive thread's link errors to the main thread: the receive thread leaves the code
// and makes a descriptor readable, and the main thread, which waits on that descriptor among
// others, takes the code on its own time.
class LinkErrorMailbox final : public LinkErrorNotifier {
  public:
    // false when the system has no descriptor to spare.
    [[nodiscard]] bool Create();
    void PostLinkError(int errorCode) override;

    // Readable while a code waits.
    [[nodiscard]] SocketHandle fd() const { return event.fd(); }
    // The latest code posted since the last Take; none when nothing was posted.
    [[nodiscard]] std::optional<int> Take();

  private:
    WakeUpEvent event;
    std::atomic<int> latestCode{0};
    std::atomic<bool> posted{false};
};
