#include "number_reading.h"

#include <cstddef>
#include <limits>

namespace {

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::int32_t ReadSegmentNumber(std::string_view segment) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();

    std::size_t i = 0;
    while (i < segment.size() && IsWhiteSpace(segment[i])) ++i;
    bool negative = false;
    if (i < segment.size() && (segment[i] == '+' || segment[i] == '-')) {
        negative = segment[i] == '-';
        ++i;
    }
    // The magnitude stops growing just past the range, so any number of digits is safe.
    std::int64_t magnitude = 0;
    for (; i < segment.size() && segment[i] >= '0' && segment[i] <= '9'; ++i) {
        if (magnitude <= kMax) magnitude = magnitude * 10 + (segment[i] - '0');
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > kMax) return static_cast<std::int32_t>(kMax);
    if (value < kMin) return static_cast<std::int32_t>(kMin);
    return static_cast<std::int32_t>(value);
}
