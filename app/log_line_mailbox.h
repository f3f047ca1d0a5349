#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "wake_up_event.h"

// Hands lines for the log from another thread to the thread that owns the log: the poster leaves
// the line and makes a descriptor readable, and the owner, which waits on that descriptor among
// others, takes the lines on its own time and in the order they were posted.
class LogLineMailbox {
  public:
    // false when the system has no descriptor to spare.
    [[nodiscard]] bool Create();
    void Post(std::string line);

    // Readable while lines wait.
    [[nodiscard]] SocketHandle fd() const { return event.fd(); }
    [[nodiscard]] std::vector<std::string> Take();

  private:
    WakeUpEvent event;
    std::mutex linesLock;
    std::vector<std::string> lines;  // guarded by linesLock
};
