#include "robot_message_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes each event as a short word, so a whole sequence compares as one string.
class EventLog : public RobotMessageHandler {
  public:
    void OnVersion(std::uint8_t version) override {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about
        // "v" + std::string.
        text.append("v").append(std::to_string(version)).append(" ");
        versionSeen = true;
    }
    void OnAcknowledgement() override { text += "ack "; }
    void OnSensorFrame(std::span<const std::uint8_t, SENSOR_FRAME_SIZE> frame) override {
        text.append("frame").append(std::to_string(frame[2])).append(" ");
    }
    std::string text;
    bool versionSeen = false;
};

Bytes Frame(std::uint8_t tag) {
    Bytes frame(SENSOR_FRAME_SIZE, 0x01);
    frame[0] = SENSOR_FRAME_MARKER;
    frame[2] = tag;
    return frame;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

using std::chrono::milliseconds;
using TimePoint = RobotMessageReader::Clock::time_point;

// Any moment serves: the reader only compares the times it is given.
const TimePoint START = TimePoint{} + std::chrono::hours(1);

struct Read {
    int atMs;  // since the first read
    Bytes bytes;
};

// "MS:BYTES | MS:BYTES": see robot_stream_cases.inc.
std::vector<Read> ParseReads(std::string_view text) {
    std::vector<Read> reads;
    while (!text.empty()) {
        const std::size_t bar = text.find('|');
        const std::string_view read = text.substr(0, bar);
        text = bar == std::string_view::npos ? std::string_view{} : text.substr(bar + 1);
        const std::size_t colon = read.find(':');
        Read parsed{std::stoi(std::string(read.substr(0, colon))), {}};
        std::istringstream items{std::string(read.substr(colon + 1))};
        for (std::string item; items >> item;) {
            if (!item.starts_with("frame")) {
                parsed.bytes.push_back(static_cast<std::uint8_t>(std::stoi(item, nullptr, 16)));
                continue;
            }
            const Bytes frame = Frame(static_cast<std::uint8_t>(std::stoi(item.substr(5))));
            std::size_t from = 0;
            std::size_t to = frame.size();
            if (const std::size_t open = item.find('['); open != std::string::npos) {
                from = std::stoul(item.substr(open + 1));
                to = std::stoul(item.substr(item.find(':') + 1));
            }
            const Bytes part = Slice(frame, from, to);
            parsed.bytes.insert(parsed.bytes.end(), part.begin(), part.end());
        }
        reads.push_back(std::move(parsed));
    }
    return reads;
}

TEST(RobotMessageReader, TellsMessagesApartAcrossAndWithinReads) {
    struct Row {
        const char* label;
        std::vector<Read> reads;
        std::size_t awaitedFrom;  // the read from which the version is awaited until it comes
        std::string events;
        std::uint64_t dropped;
    };
#define ROBOT_STREAM_CASE(label, reads, awaitedFrom, events, dropped) \
    {label, ParseReads(reads), awaitedFrom, events, dropped},
    const Row rows[] = {
#include "robot_stream_cases.inc"
    };
#undef ROBOT_STREAM_CASE
    ASSERT_GT(std::size(rows), 20u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RobotMessageReader reader;
        EventLog events;
        for (std::size_t i = 0; i < row.reads.size(); ++i) {
            reader.TakeRead(row.reads[i].bytes, START + milliseconds(row.reads[i].atMs),
                            i >= row.awaitedFrom && !events.versionSeen, events);
        }
        EXPECT_EQ(events.text, row.events);
        EXPECT_EQ(reader.DroppedBytes(), row.dropped);
    }
}

TEST(RobotMessageReader, FrameCutShortByTheStreamIsNeverDecoded) {
    // The frame's missing bytes used to be taken from whatever the buffer last held.
    RobotMessageReader reader;
    EventLog events;
    const Bytes f1 = Frame(1);
    reader.TakeRead(Slice(f1, 0, 12), START, false, events);
    EXPECT_TRUE(reader.FrameInProgress());
    reader.DropIncompleteFrame();
    EXPECT_FALSE(reader.FrameInProgress());
    // The next bytes start afresh at a message boundary, even within the frame's bound.
    reader.TakeRead(Join({{0x00}, Frame(2)}), START + milliseconds(1), false, events);
    EXPECT_EQ(events.text, "ack frame2 ");
    EXPECT_EQ(reader.DroppedBytes(), 0u) << "bytes the loss cut short were not sent wrong";
}

TEST(RobotMessageReader, FrameBytesReachTheHandlerUnchanged) {
    Bytes sent(SENSOR_FRAME_SIZE);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(0xA5 + 7 * i);
    struct Keep : RobotMessageHandler {
        void OnVersion(std::uint8_t) override {}
        void OnAcknowledgement() override {}
        void OnSensorFrame(std::span<const std::uint8_t, SENSOR_FRAME_SIZE> frame) override {
            kept.assign(frame.begin(), frame.end());
        }
        Bytes kept;
    } keep;
    RobotMessageReader reader;
    reader.TakeRead(Slice(sent, 0, 7), START, false, keep);
    reader.TakeRead(Slice(sent, 7, 32), START + milliseconds(2), false, keep);
    EXPECT_EQ(keep.kept, sent);
}

}  // namespace
