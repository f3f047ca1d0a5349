#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <string>

#include "child_process.h"

// A dbus-daemon of the test's own in a fresh temporary folder, made the "system bus" of this
// process and of every program it starts (DBUS_SYSTEM_BUS_ADDRESS).
class PrivateBus {
  public:
    PrivateBus() = default;
    ~PrivateBus() { Stop(); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Creates the folder; with startDaemon false the address points at a socket nobody made.
    [[nodiscard]] bool Start(bool startDaemon = true);
    void Stop();

  private:
    std::string folder_;
    std::string socketPath_;
    ChildProcess daemon_;
};

// Waits until some connection owns name on bus.
[[nodiscard]] bool WaitForBusName(sd_bus* bus, const char* name, std::chrono::milliseconds within);
