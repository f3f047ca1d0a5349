#include "connection_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "socket_pair.h"

namespace {

using namespace std::chrono_literals;
using TimePoint = ConnectionTable::TimePoint;

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class ConnectionTableTest : public testing::Test {
  protected:
    void SetUp() override { table.SetBounds({10s, 60s}); }
    // Opens a connection into `slot` at `at`; the test keeps its far end.
    void Open(std::size_t slot, std::chrono::milliseconds at) {
        UniqueSocket ours;
        UniqueSocket theirs;
        ASSERT_EQ(MakeSocketPair(ours, theirs), 0);
        table.Open(slot, std::move(ours), At(at));
        farEnds[slot] = std::move(theirs);
    }
    [[nodiscard]] TimePoint At(std::chrono::milliseconds offset) const { return start + offset; }
    [[nodiscard]] ConnectionTable::WaitTest Waiting() const {
        return [this](std::size_t slot) { return waiting.count(slot) != 0; };
    }

    SocketLayer layer;
    const TimePoint start = TimePoint{} + 1h;
    std::array<UniqueSocket, ConnectionTable::SLOT_COUNT> farEnds;
    std::set<std::size_t> waiting;
    ConnectionTable table;
};

// When the table is full, the connection closed for a newcomer is one an editor loses least
// by: never one whose request waits on the robot; a connection stuck half-way through a request
// before one that is only idle (an editor writes its requests whole); of those, the one stuck
// longest, else the one still longest.
TEST_F(ConnectionTableTest, TheNewcomerTakesTheSlotAnEditorNeedsLeast) {
    for (std::size_t slot = 0; slot < ConnectionTable::SLOT_COUNT; ++slot) Open(slot, 0ms);
    EXPECT_EQ(table.FreeSlot(), std::nullopt);
    // Every connection polled, the one in slot 7 longest ago.
    for (std::size_t slot = 0; slot < ConnectionTable::SLOT_COUNT; ++slot) {
        table.Moved(slot, At(slot == 7 ? 100ms : 200ms));
    }
    EXPECT_EQ(table.LeastNeeded(Waiting()), 7u);
    waiting.insert(7);
    EXPECT_NE(table.LeastNeeded(Waiting()), 7u) << "its request waits on the robot";

    // Two connections dribble half a request, slot 20 since before slot 12, and keep moving.
    table.Received(12, Bytes("GET /po"), At(300ms));
    table.Received(20, Bytes("GET /"), At(250ms));
    table.Received(20, Bytes("po"), At(400ms));
    EXPECT_EQ(table.LeastNeeded(Waiting()), 20u);

    for (std::size_t slot = 0; slot < ConnectionTable::SLOT_COUNT; ++slot) waiting.insert(slot);
    EXPECT_EQ(table.LeastNeeded(Waiting()), std::nullopt) << "every connection waits";
}

TEST_F(ConnectionTableTest, ConnectionsOverstayHalfARequestOrNothingAskedButNeverAWait) {
    Open(0, 0ms);  // idle from the start
    Open(1, 0ms);  // half a request
    Open(2, 0ms);  // a waiting request, and bytes read ahead behind it
    table.Received(1, Bytes("GET /po"), At(1s));
    table.Received(2, Bytes("GET /poll HTTP/1.1\r\n"), At(1s));
    waiting.insert(2);
    const auto overstay = [this](std::size_t slot, std::chrono::milliseconds at) {
        return table.Overstayed(slot, At(at), waiting.count(slot) != 0);
    };
    using Overstay = ConnectionTable::Overstay;

    EXPECT_EQ(table.NextDeadline(Waiting()), At(11s)) << "the half request's, before the idle";
    EXPECT_EQ(overstay(1, 11s - 1ms), Overstay::None);
    EXPECT_EQ(overstay(1, 11s), Overstay::PartialRequest);
    // More bytes of the same request do not buy it more time.
    table.Received(1, Bytes("ll"), At(10s));
    EXPECT_EQ(overstay(1, 11s), Overstay::PartialRequest);

    EXPECT_EQ(overstay(0, 60s - 1ms), Overstay::None);
    EXPECT_EQ(overstay(0, 60s), Overstay::Idle);
    // An answer that went out moved it.
    table.Moved(0, At(30s));
    EXPECT_EQ(overstay(0, 60s), Overstay::None);
    EXPECT_EQ(overstay(0, 90s), Overstay::Idle);

    EXPECT_EQ(overstay(2, 1h), Overstay::None) << "a request that waits holds its connection";
    // Once its answer has gone, what it read ahead starts its own clock.
    waiting.erase(2);
    table.Moved(2, At(100s));
    EXPECT_EQ(overstay(2, 110s - 1ms), Overstay::None);
    EXPECT_EQ(overstay(2, 110s), Overstay::PartialRequest);

    table.Free(0);
    table.Free(1);
    table.Free(2);
    EXPECT_EQ(table.NextDeadline(Waiting()), std::nullopt) << "nothing open: the server sleeps";
}

}  // namespace
