#include "bluetooth_address.h"

#include <cstdio>

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<std::uint64_t> ParseBluetoothAddress(std::string_view text) {
    constexpr std::size_t TEXT_LENGTH = 17;  // six pairs of digits and five colons
    if (text.size() != TEXT_LENGTH) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < TEXT_LENGTH; i += 3) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        if (i + 2 < TEXT_LENGTH && text[i + 2] != ':') return std::nullopt;
        value = (value << 8) | static_cast<std::uint64_t>(high * 16 + low);
    }
    return value;
}

std::string FormatBluetoothAddress(std::uint64_t address) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
                  static_cast<unsigned>((address >> 40) & 0xFF),
                  static_cast<unsigned>((address >> 32) & 0xFF),
                  static_cast<unsigned>((address >> 24) & 0xFF),
                  static_cast<unsigned>((address >> 16) & 0xFF),
                  static_cast<unsigned>((address >> 8) & 0xFF),
                  static_cast<unsigned>(address & 0xFF));
    return text;
}
