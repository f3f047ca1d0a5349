#pragma once

#include <cstddef>

// How many editor connections the bridge serves at once. The connection table and the waits
// each keep one record per slot, and a slot is the same connection in both.
inline constexpr std::size_t CONNECTION_SLOTS = 30;
