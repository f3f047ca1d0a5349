#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "editor_load.h"

// What the programs that make the editor's load share: their command line and their table of
// waits.

struct LoadCommandLine {
    std::uint16_t port = 0;  // only where the program takes --port
    std::chrono::seconds duration{60};
    std::size_t connections = 30;
};

// Reads --seconds N, --connections 1-30 and, when takesPort, --port N (then required) over the
// defaults already in `options`. false on anything else, a missing value or a value that is
// not a positive number.
[[nodiscard]] bool ReadLoadCommandLine(int argc, const char* const* argv, bool takesPort,
                                       LoadCommandLine& options);

// A wait in milliseconds, for printing.
[[nodiscard]] double Ms(std::chrono::microseconds wait);

// Prints one line per kind of request: how many were answered, and the median, 99% and
// longest waits. Returns how many were answered in all.
std::uint64_t PrintWaits(const LoadFigures& figures);
