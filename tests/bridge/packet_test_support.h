#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http_packet.h"

inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// "00 05 CE" -> {0x00, 0x05, 0xCE}
inline std::vector<std::uint8_t> Hex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// A request as the editor sends it, for the given path.
inline std::string EditorRequest(std::string_view path) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:50505\r\n\r\n";
}

// The robot packet built from `request`, in the server's 10000-byte area.
inline std::vector<std::uint8_t> PacketFor(std::string_view request) {
    HTTPPacket packet;
    (void)packet.Parse(AsBytes(request));
    std::vector<std::uint8_t> area(10000, 0xEE);
    const int length = packet.BuildPacket(area);
    EXPECT_GE(length, 0);
    if (length == 0) {
        EXPECT_EQ(area[0], 0) << "byte 0 is written even without a packet";
    }
    area.resize(static_cast<std::size_t>(length));
    return area;
}
