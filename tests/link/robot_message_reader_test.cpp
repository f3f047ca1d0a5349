#include "robot_message_reader.h"

#include <gtest/gtest.h>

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

TEST(RobotMessageReader, TellsMessagesApartAcrossAndWithinReads) {
    struct Row {
        const char* label;
        std::vector<Bytes> reads;
        std::size_t awaitedFrom;  // the read from which the version is awaited until it comes
        std::string events;
    };
    const Bytes f1 = Frame(1);
    const Bytes f2 = Frame(2);
    constexpr std::size_t NEVER = 99;
    const Row rows[] = {
        {"one acknowledgement", {{0x00}}, NEVER, "ack "},
        {"two acknowledgements in one read", {{0x00, 0x00}}, NEVER, "ack ack "},
        {"acknowledgement before a frame", {Join({{0x00}, f1})}, NEVER, "ack frame1 "},
        {"acknowledgement after a frame", {Join({f1, {0x00}})}, NEVER, "frame1 ack "},
        {"two frames in one read", {Join({f1, f2})}, NEVER, "frame1 frame2 "},
        {"frame as 10 then 22 bytes", {Slice(f1, 0, 10), Slice(f1, 10, 32)}, NEVER, "frame1 "},
        {"frame a byte at a time then an acknowledgement",
         {Slice(f1, 0, 1), Slice(f1, 1, 31), Join({Slice(f1, 31, 32), {0x00}})},
         NEVER,
         "frame1 ack "},
        {"40-byte read: the 8 behind the frame start with a stray byte",
         {Join({f1, {0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}})},
         NEVER,
         "frame1 "},
        {"stray byte drops the rest of its read only", {{0x42, 0x00, 0x00}, {0x00}}, NEVER, "ack "},
        {"empty read", {{}}, NEVER, ""},
        {"awaited version takes the frame marker", {f1}, 0, "v165 "},
        {"awaited version takes the first byte, the rest is dropped",
         {{0x04, 0x00, 0x00}},
         0,
         "v4 "},
        {"awaited version waits for a frame begun before it",
         {Slice(f1, 0, 20), Join({Slice(f1, 20, 32), {0x09, 0x00}})},
         1,
         "frame1 v9 "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RobotMessageReader reader;
        EventLog events;
        for (std::size_t i = 0; i < row.reads.size(); ++i) {
            reader.TakeRead(row.reads[i], i >= row.awaitedFrom && !events.versionSeen, events);
        }
        EXPECT_EQ(events.text, row.events);
    }
}

TEST(RobotMessageReader, FrameCutShortByTheStreamIsNeverDecoded) {
    // The frame's missing bytes used to be taken from whatever the buffer last held.
    RobotMessageReader reader;
    EventLog events;
    const Bytes f1 = Frame(1);
    reader.TakeRead(Slice(f1, 0, 12), false, events);
    EXPECT_TRUE(reader.FrameInProgress());
    reader.DropIncompleteFrame();
    EXPECT_FALSE(reader.FrameInProgress());
    // The next bytes start afresh at a message boundary.
    reader.TakeRead(Join({{0x00}, Frame(2)}), false, events);
    EXPECT_EQ(events.text, "ack frame2 ");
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
    reader.TakeRead(Slice(sent, 0, 7), false, keep);
    reader.TakeRead(Slice(sent, 7, 32), false, keep);
    EXPECT_EQ(keep.kept, sent);
}

}  // namespace
