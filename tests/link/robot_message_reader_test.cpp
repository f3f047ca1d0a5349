#include "robot_message_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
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

TEST(RobotMessageReader, TellsMessagesApartAcrossAndWithinReads) {
    struct Read {
        int atMs;  // since the first read
        Bytes bytes;
    };
    struct Row {
        const char* label;
        std::vector<Read> reads;
        std::size_t awaitedFrom;  // the read from which the version is awaited until it comes
        std::string events;
        std::uint64_t dropped;
    };
    const Bytes f1 = Frame(1);
    const Bytes f2 = Frame(2);
    const Bytes ack{0x00};
    constexpr std::size_t NEVER = 99;
    const Row rows[] = {
        // As a robot answers: each acknowledgement in a read of its own, frames at the start of
        // reads, the version first.
        {"one acknowledgement", {{0, ack}}, NEVER, "ack ", 0},
        {"version, acknowledgement and frame, each in its read",
         {{0, {0x04}}, {10, ack}, {20, f1}},
         0,
         "v4 ack frame1 ",
         0},
        {"empty read", {{0, {}}}, NEVER, "", 0},

        // Several messages in one read.
        {"two acknowledgements in one read", {{0, {0x00, 0x00}}}, NEVER, "ack ack ", 0},
        {"acknowledgement before a frame", {{0, Join({ack, f1})}}, NEVER, "ack frame1 ", 0},
        {"acknowledgement after a frame", {{0, Join({f1, ack})}}, NEVER, "frame1 ack ", 0},
        {"two frames in one read", {{0, Join({f1, f2})}}, NEVER, "frame1 frame2 ", 0},
        {"40-byte read: a stray byte and seven acknowledgements behind the frame",
         {{0, Join({f1, {0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}})}},
         NEVER,
         "frame1 ack ack ack ack ack ack ack ",
         1},

        // A frame spread over reads, within its bound.
        {"frame as 10 then 22 bytes",
         {{0, Slice(f1, 0, 10)}, {3, Slice(f1, 10, 32)}},
         NEVER,
         "frame1 ",
         0},
        {"frame a byte at a time then an acknowledgement",
         {{0, Slice(f1, 0, 1)}, {1, Slice(f1, 1, 31)}, {2, Join({Slice(f1, 31, 32), ack})}},
         NEVER,
         "frame1 ack ",
         0},
        {"frame completed just at its bound",
         {{0, Slice(f1, 0, 10)}, {100, Slice(f1, 10, 32)}},
         NEVER,
         "frame1 ",
         0},

        // Stray bytes cost only themselves.
        {"stray byte glued before an acknowledgement", {{0, {0x55, 0x00}}}, NEVER, "ack ", 1},
        {"stray byte glued after an acknowledgement",
         {{0, {0x00, 0x55}}, {5, ack}},
         NEVER,
         "ack ack ",
         1},
        {"stray bytes around a frame",
         {{0, Join({{0x42}, f1, {0x42}, ack})}},
         NEVER,
         "frame1 ack ",
         2},
        {"a run of stray bytes", {{0, {0x01, 0x02, 0xFF, 0x00, 0x00}}}, NEVER, "ack ack ", 3},

        // A frame left unfinished is dropped whole once its bound has passed, and never
        // completed with what follows.
        {"half a frame, then an acknowledgement after the bound",
         {{0, Slice(f1, 0, 16)}, {150, ack}},
         NEVER,
         "ack ",
         16},
        {"half a frame takes an acknowledgement within the bound, the next one counts",
         {{0, Slice(f1, 0, 16)}, {20, ack}, {150, ack}},
         NEVER,
         "ack ",
         17},
        {"half a frame, then a whole frame just after the bound",
         {{0, Slice(f1, 0, 16)}, {101, f2}},
         NEVER,
         "frame2 ",
         16},
        {"the bound runs from the frame's first byte, not its last",
         {{0, Slice(f1, 0, 10)}, {60, Slice(f1, 10, 20)}, {120, Join({Slice(f1, 20, 32), ack})}},
         NEVER,
         "ack ",
         32},

        // The version reply.
        {"awaited version takes the frame marker, the rest of its read is dropped",
         {{0, f1}},
         0,
         "v165 ",
         31},
        {"awaited version takes the first byte, whatever it is",
         {{0, {0x55, 0x00, 0x00}}},
         0,
         "v85 ",
         2},
        {"awaited version waits for a frame begun before it",
         {{0, Slice(f1, 0, 20)}, {5, Join({Slice(f1, 20, 32), {0x09, 0x00}})}},
         1,
         "frame1 v9 ",
         1},
        {"a frame begun before it and left unfinished does not hold the version",
         {{0, Slice(f1, 0, 20)}, {300, {0x09}}},
         1,
         "v9 ",
         20},
    };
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
