#include "device_discovery.h"

// FIXME: placeholder until discovery over BlueZ lands; replaced as a whole.
DeviceListing ListKnownDevices() { return {{}, "Bluetooth is not built in yet"}; }

std::vector<DeviceRecord> BTDevice::EnumerateDevices() {
    DeviceListing listing = ListKnownDevices();
    discoveryProblem = listing.problem;
    return std::move(listing.devices);
}

std::string BTDevice::DeviceNameByAddress(std::uint64_t) { return {}; }
