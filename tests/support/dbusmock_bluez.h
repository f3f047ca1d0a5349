#pragma once

#include <string>

#include "child_process.h"
#include "private_bus.h"
#include "sd_bus_handle.h"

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

  private:
    PrivateBus bus_;
    ChildProcess mock_;
    SdBus control_;
};
