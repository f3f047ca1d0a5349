#include <algorithm>
#include <optional>

#include "http_packet.h"

namespace {

std::optional<std::uint8_t> HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return std::nullopt;
}

// The lead byte of the two-byte UTF-8 forms of U+0080..U+00BF; dropping it leaves the
// Latin-1 byte the robot's display shows.
constexpr std::uint8_t UTF8_LEAD_C2 = 0xC2;

}  // namespace

int HTTPPacket::PercentDecode(std::span<std::uint8_t> out, std::string_view segment) {
    if (out.size() < segment.size() + 1) return 0;

    std::size_t written = 0;
    for (std::size_t i = 0; i < segment.size();) {
        const bool twoMoreBytes = i + 2 < segment.size();
        const std::optional<std::uint8_t> high =
            segment[i] == '%' && twoMoreBytes ? HexValue(segment[i + 1]) : std::nullopt;
        const std::optional<std::uint8_t> low = high ? HexValue(segment[i + 2]) : std::nullopt;
        if (high && low) {
            const auto decoded = static_cast<std::uint8_t>(*high * 16 + *low);
            if (decoded != UTF8_LEAD_C2) out[written++] = decoded;
            i += 3;
        } else {
            out[written++] = static_cast<std::uint8_t>(segment[i]);
            i += 1;
        }
    }
    out[written] = 0;

    const auto firstNul = std::find(out.begin(), out.begin() + written + 1, std::uint8_t{0});
    return static_cast<int>(firstNul - out.begin()) + 1;
}
