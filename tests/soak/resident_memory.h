#pragma once

#include <cstdint>

// The process's resident set (VmRSS in /proc/self/status; the working set on Windows), in KiB;
// 0 when it cannot be read.
[[nodiscard]] std::uint64_t ResidentKiB();
