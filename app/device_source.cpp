#include "device_source.h"

#include <utility>

std::vector<DeviceRecord> SystemDeviceSource::EnumerateDevices(std::string& problem) {
    std::vector<DeviceRecord> found = link.EnumerateDevices();
    problem = link.discoveryProblem;
    return found;
}

void SystemDeviceSource::Watch(ChangeHandler changed) {
    watch.Start(std::move(changed));
}

void SystemDeviceSource::StopWatching() {
    watch.Stop();
}
