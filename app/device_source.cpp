#include "device_source.h"

std::vector<DeviceRecord> SystemDeviceSource::EnumerateDevices(std::string& problem) {
    std::vector<DeviceRecord> found = link.EnumerateDevices();
    problem = link.discoveryProblem;
    return found;
}

std::string SystemDeviceSource::DeviceNameByAddress(std::uint64_t address) {
    return BTDevice::DeviceNameByAddress(address);
}
