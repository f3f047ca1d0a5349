#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bluez/bus_wait.h"
#include "bluez/sd_bus_handle.h"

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

// Calls GetManagedObjects on org.bluez and reads its answer, waiting no longer than
// BLUEZ_CALL_TIMEOUT_USEC nor past the limits' deadline, and not at all once their stop is
// requested (-ECANCELED); whatever else arrives on the bus meanwhile is dispatched. Returns 0, or
// a negative errno with error set when the bus answered with an error; -ETIMEDOUT when no answer
// came in time, -EBADMSG when the answer could not be read.
[[nodiscard]] int ReadBlueZObjects(sd_bus* bus, const WaitLimits& limits, BlueZObjects& objects,
                                   SdBusError& error);

// Why talking to BlueZ failed, as the end of "Bluetooth is not available: ...". No final stop.
[[nodiscard]] std::string DescribeBusFailure(int result, const SdBusError& error);
