/*
 * Checks that link target text is read into the right kind and fields and written back in one
 * standard form, and that malformed text gives no target.
 */
#include "link_target.h"

#include <gtest/gtest.h>

namespace {

TEST(LinkTarget, ReadsEachKindAndWritesItBack) {
    struct Row {
        const char* text;
        LinkTarget::Kind kind;
        std::uint64_t address;
        const char* host;
        std::uint16_t port;
        const char* written;  // what ToText gives back
    };
    using K = LinkTarget::Kind;
    // Each row also fixes the fields its kind leaves unused, such as address 0 for TCP.
    const Row rows[] = {
        {"12:34:56:78:9A:BC", K::Bluetooth, 0x123456789ABCULL, "", 0, "12:34:56:78:9A:BC"},
        {"00:16:53:0a:1b:2c", K::Bluetooth, 0x0016530A1B2CULL, "", 0, "00:16:53:0A:1B:2C"},
        {"simulator", K::Simulator, 0, "", 0, "simulator"},
        {"tcp:127.0.0.1:50506", K::Tcp, 0, "127.0.0.1", 50506, "tcp:127.0.0.1:50506"},
        {"tcp:buggy.local:1", K::Tcp, 0, "buggy.local", 1, "tcp:buggy.local:1"},
        {"tcp:[::1]:65535", K::Tcp, 0, "::1", 65535, "tcp:[::1]:65535"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto target = LinkTarget::FromText(row.text);
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(target->kind, row.kind);
        EXPECT_EQ(target->bluetoothAddress, row.address);
        EXPECT_EQ(target->host, row.host);
        EXPECT_EQ(target->port, row.port);
        // The written text can differ from the input: 0a:1b:2c returns in capitals, and ::1,
        // stored without brackets, gets them back.
        EXPECT_EQ(target->ToText(), row.written);
    }
}

// Ports 0 and 65536 fall just outside the accepted 1 to 65535, and an IPv6 host without brackets
// is refused.
TEST(LinkTarget, RefusesMalformedText) {
    // One malformed address stands for the rest, whose forms the address's own test covers.
    for (const char* text :
         {"", "12:34:56:78:9A:BG", "Simulator", "tcp:", "tcp:host", "tcp::80", "tcp:host:0",
          "tcp:host:65536", "tcp:host:80x", "tcp:::1:80", "tcp:host:-1"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(LinkTarget::FromText(text).has_value());
    }
}

}  // namespace
