#pragma once

#include <cstdint>

// A D-Bus call to BlueZ that gets no answer within this time counts as failed, so that no
// request to a stuck bluetoothd can freeze the window.
inline constexpr std::uint64_t BLUEZ_CALL_TIMEOUT_USEC = 5'000'000;
