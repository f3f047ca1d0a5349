#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bluetooth_address.h"

// What the link connects to: a Bluetooth robot, the in-process virtual buggy, or a robot
// reached over TCP (serial-over-WiFi adapters, simulators).
struct LinkTarget {
    enum class Kind { Bluetooth, Simulator, Tcp };

    Kind kind = Kind::Bluetooth;
    std::uint64_t bluetoothAddress = 0;  // Kind::Bluetooth, 12:34:56:78:9A:BC is 0x123456789ABC
    std::string host;                    // Kind::Tcp
    std::uint16_t port = 0;              // Kind::Tcp

    [[nodiscard]] static LinkTarget Bluetooth(std::uint64_t address) {
        return {Kind::Bluetooth, address, {}, 0};
    }
    [[nodiscard]] static LinkTarget Simulator() { return {Kind::Simulator, 0, {}, 0}; }

    // Accepts "12:34:56:78:9A:BC", "simulator" and "tcp:HOST:PORT".
    [[nodiscard]] static std::optional<LinkTarget> FromText(std::string_view text);
    [[nodiscard]] std::string ToText() const;
};
