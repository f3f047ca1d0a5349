// Arbitrary bytes from the robot, cut into arbitrary reads at arbitrary times, through the
// recogniser the receive loop uses. The input is a run of reads, each two bytes that say how it
// came, then its bytes:
//
//   control  bits 0-5: its length less one (1 to 64); bit 6: the version is awaited;
//            bit 7: a long read (up to the most the receive loop reads at once)
//   gap      milliseconds since the read before; 255: the link was lost and made again first
//
// The recogniser's events and its count of dropped bytes are compared with an independent
// byte-by-byte decode of the same reads; every byte must be accounted for once (a message, a
// dropped byte, a frame still open or one the loss cut short); and when the times never let a
// frame run out and no version is awaited, with the decode of the whole stream in one read:
// the cuts must then make no difference.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "robot_message_reader.h"
#include "wire_protocol.h"

namespace {

using TimePoint = RobotMessageReader::Clock::time_point;
using std::chrono::milliseconds;

// The receive loop never reads more than this at once.
constexpr std::size_t LARGEST_READ = 1023;
constexpr std::uint8_t STREAM_LOST = 255;

struct Event {
    enum class Kind { Version, Acknowledgement, Frame };
    Kind kind;
    std::uint8_t version = 0;
    std::array<std::uint8_t, SENSOR_FRAME_SIZE> frame{};
    // Where in the whole stream the message began, and when its first and last bytes came; the
    // reference knows, the reader does not.
    std::size_t at = 0;
    TimePoint begun{};
    TimePoint ended{};

    bool operator==(const Event& other) const {
        return kind == other.kind && version == other.version && frame == other.frame;
    }
};

struct Read {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;  // of its first byte in the whole stream
    TimePoint at{};
    bool versionAwaited = false;
    bool streamLostBefore = false;  // the link dropped and reconnected before this read
};

class Recorder final : public RobotMessageHandler {
  public:
    void OnVersion(std::uint8_t version) override {
        events.push_back({Event::Kind::Version, version});
    }
    void OnAcknowledgement() override { events.push_back({Event::Kind::Acknowledgement}); }
    void OnSensorFrame(std::span<const std::uint8_t, SENSOR_FRAME_SIZE> frame) override {
        Event event{Event::Kind::Frame};
        std::copy(frame.begin(), frame.end(), event.frame.begin());
        events.push_back(event);
    }
    std::vector<Event> events;
};

// The robot's messages, decided one byte at a time: a frame is the marker and the 31 bytes
// after it, whatever reads they arrive in, as long as the last comes within the bound of the
// first; an awaited version is the first byte at a boundary and ends its read; any other byte
// at a boundary stands alone.
class ReferenceDecoder {
  public:
    void TakeRead(const Read& read) {
        if (read.streamLostBefore) {
            cutByLoss += held;
            held = 0;
        }
        if (held > 0 && read.at - current.begun > RobotMessageReader::FRAME_BOUND) {
            dropped += held;
            held = 0;
            ++expired;
        }
        bool versionAwaited = read.versionAwaited;
        bool restDropped = false;
        for (std::size_t i = 0; i < read.bytes.size(); ++i) {
            const std::uint8_t byte = read.bytes[i];
            if (held > 0) {
                current.frame[held++] = byte;
                if (held == SENSOR_FRAME_SIZE) {
                    current.ended = read.at;
                    events.push_back(current);
                    held = 0;
                }
                continue;
            }
            const std::size_t at = read.offset + i;
            if (restDropped) {
                ++dropped;
            } else if (versionAwaited) {
                events.push_back({Event::Kind::Version, byte, {}, at, read.at, read.at});
                versionAwaited = false;
                restDropped = true;
            } else if (byte == ACKNOWLEDGEMENT) {
                events.push_back({Event::Kind::Acknowledgement, 0, {}, at, read.at, read.at});
            } else if (byte == SENSOR_FRAME_MARKER) {
                current = {Event::Kind::Frame, 0, {}, at, read.at, read.at};
                current.frame[0] = byte;
                held = 1;
            } else {
                ++dropped;
            }
        }
    }

    [[nodiscard]] bool FrameInProgress() const { return held != 0; }
    std::vector<Event> events;
    std::uint64_t dropped = 0;
    std::size_t held = 0;
    std::size_t cutByLoss = 0;
    std::size_t expired = 0;  // frames that ran out of time

  private:
    Event current{Event::Kind::Frame};
};

void CheckFrameValues(const Event& event) {
    const SensorSnapshot slots = DecodeSensorFrame(event.frame);
    FUZZ_CHECK(slots[0] == 0 || slots[0] == 1);
    FUZZ_CHECK(slots[1] == 0 || slots[1] == 1);
    for (std::size_t i = 2; i < SENSOR_SLOT_COUNT; ++i) {
        FUZZ_CHECK(slots[i] >= std::numeric_limits<std::int16_t>::min() &&
                   slots[i] <= std::numeric_limits<std::int16_t>::max());
    }
}

// Cuts the input into reads; their bytes, one after the other, are the stream.
std::vector<Read> ReadsOf(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& stream) {
    std::vector<Read> reads;
    std::vector<std::size_t> lengths;
    TimePoint now = TimePoint{} + std::chrono::hours(1);
    std::size_t i = 0;
    while (i + 2 <= input.size()) {
        const std::uint8_t control = input[i];
        const std::uint8_t gap = input[i + 1];
        i += 2;
        const std::size_t wanted = (control & 0x80) != 0 ? LARGEST_READ : 1 + (control & 0x3F);
        const std::size_t length = std::min(wanted, input.size() - i);
        Read read;
        read.versionAwaited = (control & 0x40) != 0;
        read.streamLostBefore = gap == STREAM_LOST;
        if (!read.streamLostBefore) now += milliseconds(gap);
        read.at = now;
        read.offset = stream.size();
        stream.insert(stream.end(), input.begin() + static_cast<std::ptrdiff_t>(i),
                      input.begin() + static_cast<std::ptrdiff_t>(i + length));
        reads.push_back(read);
        lengths.push_back(length);
        i += length;
    }
    // Only now that the stream has stopped growing do its bytes stay where they are.
    for (std::size_t r = 0; r < reads.size(); ++r) {
        reads[r].bytes = std::span<const std::uint8_t>(stream).subspan(reads[r].offset, lengths[r]);
    }
    return reads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> stream;
    const std::vector<Read> reads = ReadsOf(std::span(data, size), stream);
    const std::span<const std::uint8_t> all(stream);

    RobotMessageReader reader;
    Recorder recorder;
    ReferenceDecoder reference;
    bool cutsMatter = false;
    for (const Read& read : reads) {
        if (read.streamLostBefore) reader.DropIncompleteFrame();
        reader.TakeRead(read.bytes, read.at, read.versionAwaited, recorder);
        reference.TakeRead(read);
        FUZZ_CHECK(reader.FrameInProgress() == reference.FrameInProgress());
        FUZZ_CHECK(reader.DroppedBytes() == reference.dropped);
        cutsMatter = cutsMatter || read.versionAwaited || read.streamLostBefore;
    }
    FUZZ_CHECK(recorder.events == reference.events);

    // Every byte is one thing only.
    std::size_t inMessages = 0;
    for (const Event& event : reference.events) {
        inMessages += event.kind == Event::Kind::Frame ? SENSOR_FRAME_SIZE : 1;
    }
    FUZZ_CHECK(inMessages + reference.dropped + reference.held + reference.cutByLoss == all.size());

    for (const Event& event : reference.events) {
        if (event.kind != Event::Kind::Frame) continue;
        // A frame is made of 32 bytes that stand one after the other in the stream, marker
        // first, that came within the bound; never of bytes from before a lost stream.
        FUZZ_CHECK(event.at + SENSOR_FRAME_SIZE <= all.size());
        FUZZ_CHECK(all[event.at] == SENSOR_FRAME_MARKER);
        FUZZ_CHECK(std::equal(event.frame.begin(), event.frame.end(),
                              all.begin() + static_cast<std::ptrdiff_t>(event.at)));
        FUZZ_CHECK(event.ended - event.begun <= RobotMessageReader::FRAME_BOUND);
        CheckFrameValues(event);
    }

    if (!cutsMatter && reference.expired == 0) {
        RobotMessageReader whole;
        Recorder wholeEvents;
        const TimePoint at = reads.empty() ? TimePoint{} : reads.front().at;
        whole.TakeRead(all, at, false, wholeEvents);
        FUZZ_CHECK(wholeEvents.events == recorder.events);
        FUZZ_CHECK(whole.FrameInProgress() == reader.FrameInProgress());
        FUZZ_CHECK(whole.DroppedBytes() == reader.DroppedBytes());
    }
    return 0;
}
