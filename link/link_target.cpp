/*
 * Turns the text form of a link target into a LinkTarget and back. FromText tries the fixed word,
 * then the TCP prefix, and takes anything else for a Bluetooth address; text that fits no form
 * gives nullopt. ToText writes a form that FromText reads, provided the host and port are ones it
 * would accept. Hex digits may come in either case but are written in capitals.
 */
#include "link_target.h"

#include <charconv>

namespace {

constexpr std::string_view SIMULATOR_TEXT = "simulator";
constexpr std::string_view TCP_PREFIX = "tcp:";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The whole text must be decimal digits for 1 to 65535: from_chars takes no sign or leading space
// for an unsigned value, and the stop check refuses a tail as in "5000x".
std::optional<std::uint16_t> ParsePort(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// "HOST:PORT", where an IPv6 host stands in brackets: "[::1]:5000".
std::optional<LinkTarget> ParseTcp(std::string_view rest) {
    // The last colon splits off the port, so "[::1]:5000" gives "[::1]" and "5000".
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, colon);
    const auto port = ParsePort(rest.substr(colon + 1));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        // Without brackets "::1:5000" could be an address alone or one with a port, so it is
        // refused.
        return std::nullopt;
    }
    if (host.empty() || !port) return std::nullopt;
    LinkTarget target;
    target.kind = LinkTarget::Kind::Tcp;
    target.host = std::string(host);
    target.port = *port;
    return target;
}

}  // namespace

std::optional<LinkTarget> LinkTarget::FromText(std::string_view text) {
    if (text == SIMULATOR_TEXT) {
        LinkTarget target;
        target.kind = Kind::Simulator;
        return target;
    }
    if (text.substr(0, TCP_PREFIX.size()) == TCP_PREFIX) return ParseTcp(text.substr(4));
    const auto address = ParseBluetoothAddress(text);
    if (!address) return std::nullopt;
    LinkTarget target;
    target.bluetoothAddress = *address;
    return target;
}

std::string LinkTarget::ToText() const {
    switch (kind) {
        case Kind::Bluetooth:
            return FormatBluetoothAddress(bluetoothAddress);
        case Kind::Simulator:
            return std::string(SIMULATOR_TEXT);
        case Kind::Tcp: {
            // The host is stored without its brackets, so a colon in it tells that they must be
            // put back.
            const bool bracketed = host.find(':') != std::string::npos;
            return std::string(TCP_PREFIX) + (bracketed ? "[" + host + "]" : host) + ":" +
                   std::to_string(port);
        }
    }
    return {};
}

std::string FormatBluetoothAddress(std::uint64_t address) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    // Highest byte first: 0x123456789ABC starts with 0x12.
    for (int byte = 5; byte >= 0; --byte) {
        const unsigned value = (address >> (8 * byte)) & 0xFF;
        text += DIGITS[value >> 4];
        text += DIGITS[value & 0x0F];
        if (byte != 0) text += ':';
    }
    return text;
}

std::optional<std::uint64_t> ParseBluetoothAddress(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    std::uint64_t address = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = HexDigit(text[3 * i]);
        const int low = HexDigit(text[3 * i + 1]);
        if (high < 0 || low < 0 || (i < 5 && text[3 * i + 2] != ':')) return std::nullopt;
        // The first pair ends up highest: 0x12, then 0x34, makes 0x1234.
        address = (address << 8) | static_cast<std::uint64_t>(high * 16 + low);
    }
    return address;
}
