#pragma once

#include <string>

#include "bluez/sd_bus_handle.h"
#include "child_process.h"
#include "private_bus.h"

// python3-dbusmock's BlueZ (its bluez5 template) on a private system bus; tests arrange
// adapters and devices through the mock's control interface. Every step returns what went
// wrong, empty when it worked.
class DbusmockBlueZ {
  public:
    enum class Known { OnlyScanned, Paired, Trusted };

    DbusmockBlueZ() = default;
    ~DbusmockBlueZ() { Stop(); }
    DbusmockBlueZ(const DbusmockBlueZ&) = delete;
    DbusmockBlueZ& operator=(const DbusmockBlueZ&) = delete;

    [[nodiscard]] std::string Start();
    void Stop();

    [[nodiscard]] std::string AddAdapter(const char* name);
    [[nodiscard]] std::string AddDevice(const char* adapter, const char* address, const char* alias,
                                        Known known);
    // A device seen so far only in a scan is paired.
    [[nodiscard]] std::string PairDevice(const char* adapter, const char* address);
    // The device is forgotten (Adapter1.RemoveDevice), or takes a new alias.
    [[nodiscard]] std::string RemoveDevice(const char* adapter, const char* address);
    [[nodiscard]] std::string RenameDevice(const char* adapter, const char* address,
                                           const char* alias);
    // The adapter goes (Bluetooth switched off or unplugged); its devices stay behind in the
    // tree, as with a bluetoothd that crashed.
    [[nodiscard]] std::string RemoveAdapter(const char* name);

  private:
    PrivateBus bus_;
    ChildProcess mock_;
    SdBus control_;
};
