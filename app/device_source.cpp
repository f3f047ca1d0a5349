#include "device_source.h"

#include <utility>

std::vector<DeviceRecord> SystemDeviceSource::EnumerateDevices(std::string& problem) {
    DeviceListing listing = ListKnownDevices();
    problem = std::move(listing.problem);
    return std::move(listing.devices);
}

void SystemDeviceSource::Watch(ChangeHandler changed) {
    watch.Start(std::move(changed));
}

void SystemDeviceSource::StopWatching() {
    watch.Stop();
}

void SystemDeviceSource::LookAgain() {
    watch.LookAgain();
}
