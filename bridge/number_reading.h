#pragma once

#include <cstdint>
#include <string_view>

// A path segment read as a decimal number the way the editor's arguments are meant: leading
// white space, one optional sign, then digits up to the first other byte. No digits read as 0;
// values beyond the 32-bit range saturate. The segment is taken as it arrived (not decoded).
[[nodiscard]] std::int32_t ReadSegmentNumber(std::string_view segment);
