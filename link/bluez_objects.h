#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sd_bus_handle.h"

// What BlueZ's object tree says about radios and devices: the few properties we use, in the
// order BlueZ returns the objects.
struct BlueZDevice {
    std::string path;
    std::string adapterPath;
    std::string alias;
    std::uint64_t address = 0;
    bool hasAddress = false;  // false when BlueZ gave no readable Address
    bool remembered = false;  // paired, trusted or bonded: the system knows it beyond a scan
};

struct BlueZObjects {
    std::vector<std::string> adapterPaths;
    std::vector<BlueZDevice> devices;
};

inline constexpr char BLUEZ_SERVICE[] = "org.bluez";

// Calls GetManagedObjects on org.bluez. Returns 0, or a negative errno with error set when the
// bus answered with an error. -EBADMSG means the answer could not be read.
[[nodiscard]] int ReadBlueZObjects(sd_bus* bus, BlueZObjects& objects, SdBusError& error);
// Reads GetManagedObjects' reply. Returns 0, or -EBADMSG when it cannot be read.
[[nodiscard]] int ParseBlueZObjects(sd_bus_message* reply, BlueZObjects& objects);

// Why talking to BlueZ failed, as the end of "Bluetooth is not available: ...". No final stop.
[[nodiscard]] std::string DescribeBusFailure(int result, const SdBusError& error);
