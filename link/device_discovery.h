#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device_record.h"

// The devices the computer knows, radio by radio in the order the system gives them.
struct DeviceListing {
    std::vector<DeviceRecord> devices;
    std::string problem;  // why the list could not be read at all; "" when it was read
};

[[nodiscard]] DeviceListing ListKnownDevices();
// The name of the known device with this address, or "" when none has it. A fresh look every
// time: the user may have paired or renamed the robot meanwhile.
[[nodiscard]] std::string DeviceNameByAddress(std::uint64_t address);

// Watches the system's Bluetooth stack for radios and known devices that come, go or change
// (paired, trusted, renamed), and hands the whole fresh listing to a handler, on a thread of
// its own, after each such change. It also hands one over as soon as it watches, so that a
// change made just before it started is not missed.
class KnownDeviceWatch {
  public:
    using Handler = std::function<void(DeviceListing)>;

    KnownDeviceWatch() = default;
    ~KnownDeviceWatch() { Stop(); }
    KnownDeviceWatch(const KnownDeviceWatch&) = delete;
    KnownDeviceWatch& operator=(const KnownDeviceWatch&) = delete;

    // Starts watching; a watch already running is stopped first.
    void Start(Handler changed);
    // Returns once the handler can no longer be called.
    void Stop();
    // Callable from any thread: reads the list again and hands it over, for changes the
    // system tells nobody of. A watch that hears of every change has nothing to do.
    void LookAgain();

  private:
    std::jthread thread;
    // Where LookAgain reaches the watching thread while it can be reached (on Windows, its
    // window); null otherwise.
    std::atomic<void*> wakeTarget{nullptr};
};
