/*
 * Pins the text form of a 48-bit Bluetooth address through accepted spellings in either case,
 * refused spellings, and a round trip through formatter and parser.
 */
#include "bluetooth_address.h"

#include <gtest/gtest.h>

namespace {

TEST(BluetoothAddress, FirstByteWrittenIsTheMostSignificant) {
    struct Row {
        const char* text;
        std::uint64_t address;
    } const rows[] = {
        {"12:34:56:78:9A:BC", 0x123456789ABC},
        {"12:34:56:78:9a:bc", 0x123456789ABC},
        {"00:00:00:00:00:01", 0x000000000001},
        {"FF:FF:FF:FF:FF:FF", 0xFFFFFFFFFFFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ParseBluetoothAddress(row.text), row.address);
    }
    EXPECT_EQ(FormatBluetoothAddress(0x123456789ABC), "12:34:56:78:9A:BC");
    // Leading zeros must be kept: 0xF still fills six two-digit groups, which plain hex output
    // would not.
    EXPECT_EQ(FormatBluetoothAddress(0x00000000000F), "00:00:00:00:00:0F");
}

TEST(BluetoothAddress, RejectsAnythingElse) {
    // The last three have the right length of 17 characters, so colon positions and each digit
    // must be checked as well.
    for (const char* text :
         {"", "12:34:56:78:9A", "12:34:56:78:9A:BC:DE", "12-34-56-78-9A-BC", "12:34:56:78:9A:BG",
          "123:4:56:78:9A:BC", "1:234:56:78:9A:BC", "12:34:56:78:9A:B "}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseBluetoothAddress(text).has_value());
    }
}

TEST(BluetoothAddress, TextRoundTrips) {
    for (std::uint64_t address : {0x000000000000ULL, 0xFFFFFFFFFFFFULL, 0x0016530A1B2CULL}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(ParseBluetoothAddress(FormatBluetoothAddress(address)), address);
    }
}

}  // namespace
