#pragma once

#include <string>
#include <vector>

#include "bt_device.h"

// The devices the computer knows, radio by radio in the order the system gives them.
struct DeviceListing {
    std::vector<DeviceRecord> devices;
    std::string problem;  // why the list could not be read at all; "" when it was read
};

[[nodiscard]] DeviceListing ListKnownDevices();
