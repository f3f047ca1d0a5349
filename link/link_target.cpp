#include "link_target.h"

#include <charconv>

namespace {

constexpr std::string_view SIMULATOR_TEXT = "simulator";
constexpr std::string_view TCP_PREFIX = "tcp:";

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
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, colon);
    const auto port = ParsePort(rest.substr(colon + 1));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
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
            const bool bracketed = host.find(':') != std::string::npos;
            return std::string(TCP_PREFIX) + (bracketed ? "[" + host + "]" : host) + ":" +
                   std::to_string(port);
        }
    }
    return {};
}
