#include "bluez_objects.h"
#include "bluez_timeouts.h"
#include "device_discovery.h"

DeviceListing ListKnownDevices() {
    DeviceListing listing;
    SdBus bus;
    SdBusError error;
    if (const int r = OpenSystemBus(bus); r < 0) {
        listing.problem = DescribeBusFailure(r, error);
        return listing;
    }
    sd_bus_set_method_call_timeout(bus.get(), BLUEZ_CALL_TIMEOUT_USEC);

    BlueZObjects objects;
    if (const int r = ReadBlueZObjects(bus.get(), objects, error); r < 0) {
        listing.problem = DescribeBusFailure(r, error);
        return listing;
    }
    if (objects.adapterPaths.empty()) {
        listing.problem = "this computer has no Bluetooth adapter";
        return listing;
    }
    // Radio by radio, each radio's devices in the order BlueZ gave them: a device that two
    // radios know appears once for each.
    for (const std::string& adapter : objects.adapterPaths) {
        for (const BlueZDevice& device : objects.devices) {
            if (device.adapterPath != adapter || !device.remembered || !device.hasAddress) continue;
            listing.devices.push_back(DeviceRecord{device.alias, device.address});
        }
    }
    return listing;
}

std::vector<DeviceRecord> BTDevice::EnumerateDevices() {
    DeviceListing listing = ListKnownDevices();
    discoveryProblem = listing.problem;
    return std::move(listing.devices);
}

std::string BTDevice::DeviceNameByAddress(std::uint64_t address) {
    // A fresh look every time: the user may have paired or renamed the robot meanwhile.
    for (const DeviceRecord& device : ListKnownDevices().devices) {
        if (device.address == address) return device.name;
    }
    return {};
}
