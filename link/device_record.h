#pragma once

#include <cstdint>
#include <string>

// A Bluetooth device that the computer knows (paired or remembered).
struct DeviceRecord {
    std::string name;
    std::uint64_t address = 0;  // 12:34:56:78:9A:BC is 0x123456789ABC
};
