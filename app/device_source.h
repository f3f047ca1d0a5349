#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device_discovery.h"

// Where the main window gets the known devices and their names. The system's source asks the
// Bluetooth stack through the link; tests supply their own list.
class DeviceSource {
  public:
    using ChangeHandler = std::function<void(DeviceListing)>;

    virtual ~DeviceSource() = default;
    // The known devices; when the list cannot be read, none, and problem says why.
    [[nodiscard]] virtual std::vector<DeviceRecord> EnumerateDevices(std::string& problem) = 0;
    // From now on, each time the known devices may have changed, changed gets the whole fresh
    // listing, on a thread of the source's choosing, until StopWatching. A source whose list
    // never changes calls nothing.
    virtual void Watch(ChangeHandler changed) { (void)changed; }
    // Returns once changed can no longer be called.
    virtual void StopWatching() {}
    // The user may have changed the devices where no notice of the system's says so (a device
    // renamed in the system's settings, then back to the window). A watching source reads the
    // list again and hands it over as it does any change; one that is told of every change
    // does nothing.
    virtual void LookAgain() {}
};

// The devices the computer's Bluetooth stack knows, listed and watched as the system allows.
class SystemDeviceSource final : public DeviceSource {
  public:
    [[nodiscard]] std::vector<DeviceRecord> EnumerateDevices(std::string& problem) override;
    void Watch(ChangeHandler changed) override;
    void StopWatching() override;
    void LookAgain() override;

  private:
    KnownDeviceWatch watch;
};
