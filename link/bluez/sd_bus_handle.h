#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <string>

// Owning holders for sd-bus objects, so that every early return releases what it holds.

struct SdBusCloser {
    // Flushes queued replies (such as our answer to NewConnection) before the connection goes.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct SdBusMessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SdBusSlotUnref {
    // Dropping a slot removes what it stands for: a pending call's callback never runs, an
    // object vtable is no longer served.
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

using SdBus = std::unique_ptr<sd_bus, SdBusCloser>;
using SdBusMessage = std::unique_ptr<sd_bus_message, SdBusMessageUnref>;
using SdBusSlot = std::unique_ptr<sd_bus_slot, SdBusSlotUnref>;

// An sd_bus_error that frees itself.
class SdBusError {
  public:
    SdBusError() = default;
    ~SdBusError() { sd_bus_error_free(&error_); }
    SdBusError(const SdBusError&) = delete;
    SdBusError& operator=(const SdBusError&) = delete;

    [[nodiscard]] sd_bus_error* get() { return &error_; }
    [[nodiscard]] bool isSet() const { return sd_bus_error_is_set(&error_) != 0; }
    [[nodiscard]] bool has(const char* name) const {
        return sd_bus_error_has_name(&error_, name) != 0;
    }
    [[nodiscard]] std::string name() const { return error_.name != nullptr ? error_.name : ""; }
    [[nodiscard]] std::string message() const {
        return error_.message != nullptr ? error_.message : "";
    }

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// Opens a private connection to the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set). Returns 0 or
// a negative errno; bus stays empty on failure.
[[nodiscard]] inline int OpenSystemBus(SdBus& bus) {
    sd_bus* raw = nullptr;
    const int r = sd_bus_open_system(&raw);
    bus.reset(r >= 0 ? raw : nullptr);
    return r < 0 ? r : 0;
}
