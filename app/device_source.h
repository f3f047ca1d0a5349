#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bt_device.h"

// Where the main window gets the known devices and their names. The system's source asks the
// Bluetooth stack through the link; tests supply their own list.
class DeviceSource {
  public:
    virtual ~DeviceSource() = default;
    // The known devices; when the list cannot be read, none, and problem says why.
    [[nodiscard]] virtual std::vector<DeviceRecord> EnumerateDevices(std::string& problem) = 0;
    // The name of the known device with this address, or "" when none has it.
    [[nodiscard]] virtual std::string DeviceNameByAddress(std::uint64_t address) = 0;
};

// The devices the computer's Bluetooth stack knows, listed through the robot link.
class SystemDeviceSource final : public DeviceSource {
  public:
    explicit SystemDeviceSource(BTDevice& robotLink) : link(robotLink) {}
    [[nodiscard]] std::vector<DeviceRecord> EnumerateDevices(std::string& problem) override;
    [[nodiscard]] std::string DeviceNameByAddress(std::uint64_t address) override;

  private:
    BTDevice& link;
};
