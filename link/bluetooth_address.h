#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Bluetooth device addresses as 64-bit values: 12:34:56:78:9A:BC is 0x123456789ABC (the first
// byte written is the most significant).

// Reads "12:34:56:78:9A:BC" (either case); nothing for anything else.
[[nodiscard]] std::optional<std::uint64_t> ParseBluetoothAddress(std::string_view text);

// "12:34:56:78:9A:BC" for 0x123456789ABC.
[[nodiscard]] std::string FormatBluetoothAddress(std::uint64_t address);
