#pragma once

#include <systemd/sd-bus.h>

#include "unique_fd.h"

// The org.bluez.Profile1 object bluetoothd calls when a connection of a registered profile
// stands: it hands the connection's socket over in NewConnection. Serve PROFILE1_VTABLE with a
// ProfileConnections* as the object's userdata.
class ProfileConnections {
  public:
    virtual ~ProfileConnections() = default;
    // Whether a connection to the device at this object path is wanted; one that is not is
    // refused before it is taken.
    [[nodiscard]] virtual bool Wants(const char* device) {
        (void)device;
        return true;
    }
    // Takes the device's connection over: a blocking socket of our own, not inherited by
    // programs we start. false refuses it (the socket is closed).
    [[nodiscard]] virtual bool Take(const char* device, UniqueFd stream) = 0;
    // bluetoothd asks us to let the device go.
    virtual void Disconnect(const char* device) { (void)device; }
};

extern const sd_bus_vtable PROFILE1_VTABLE[];
