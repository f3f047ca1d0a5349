// Arbitrary bytes from the robot, cut into arbitrary reads, through the recogniser the receive
// loop uses. The last bytes of the input choose the cuts (and, per read, whether the version is
// awaited or the stream was lost before it); the first bytes are the stream.
//
// The recogniser's events are compared with an independent byte-by-byte decode of the same
// reads, and, when the stream holds only whole messages and no version is awaited, with the
// decode of the whole stream in one read: the cuts must then make no difference.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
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

// The receive loop never reads more than this at once.
constexpr std::size_t LARGEST_READ = 1023;

struct Event {
    enum class Kind { Version, Acknowledgement, Frame };
    Kind kind;
    std::uint8_t version = 0;
    std::array<std::uint8_t, SENSOR_FRAME_SIZE> frame{};
    // Where in the whole stream the message began; the reference knows, the reader does not.
    std::size_t at = 0;

    bool operator==(const Event& other) const {
        return kind == other.kind && version == other.version && frame == other.frame;
    }
};

struct Read {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;  // of its first byte in the whole stream
    bool versionAwaited = false;
    bool streamLostBefore = false;  // the link dropped and reconnected before this read
};

class Recorder final : public RobotMessageHandler {
  public:
    void OnVersion(std::uint8_t version) override {
        events.push_back({Event::Kind::Version, version, {}, 0});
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
// after it, whatever reads they arrive in; an unknown byte makes the rest of its read unusable.
class ReferenceDecoder {
  public:
    void TakeRead(const Read& read) {
        if (read.streamLostBefore) held = 0;
        bool skipping = false;
        for (std::size_t i = 0; i < read.bytes.size(); ++i) {
            const std::uint8_t byte = read.bytes[i];
            if (held > 0) {
                current.frame[held++] = byte;
                if (held == SENSOR_FRAME_SIZE) {
                    events.push_back(current);
                    held = 0;
                }
                continue;
            }
            if (skipping) continue;
            const std::size_t at = read.offset + i;
            if (read.versionAwaited) {
                events.push_back({Event::Kind::Version, byte, {}, at});
                skipping = true;
            } else if (byte == ACKNOWLEDGEMENT) {
                events.push_back({Event::Kind::Acknowledgement, 0, {}, at});
            } else if (byte == SENSOR_FRAME_MARKER) {
                current = {Event::Kind::Frame, 0, {}, at};
                current.frame[0] = byte;
                held = 1;
            } else {
                skipping = true;
            }
        }
    }

    [[nodiscard]] bool FrameInProgress() const { return held != 0; }
    std::vector<Event> events;

  private:
    Event current{Event::Kind::Frame};
    std::size_t held = 0;
};

// True when the stream is nothing but acknowledgements and frames (the last may be cut short).
bool OnlyWholeMessages(std::span<const std::uint8_t> stream) {
    std::size_t i = 0;
    while (i < stream.size()) {
        if (stream[i] == ACKNOWLEDGEMENT) {
            ++i;
        } else if (stream[i] == SENSOR_FRAME_MARKER) {
            i += SENSOR_FRAME_SIZE;
        } else {
            return false;
        }
    }
    return true;
}

void CheckFrameValues(const Event& event) {
    const SensorSnapshot slots = DecodeSensorFrame(event.frame);
    FUZZ_CHECK(slots[0] == 0 || slots[0] == 1);
    FUZZ_CHECK(slots[1] == 0 || slots[1] == 1);
    for (std::size_t i = 2; i < SENSOR_SLOT_COUNT; ++i) {
        FUZZ_CHECK(slots[i] >= std::numeric_limits<std::int16_t>::min() &&
                   slots[i] <= std::numeric_limits<std::int16_t>::max());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // The cuts take two bytes each from the end, at most half the input.
    const std::size_t streamSize = provider.ConsumeIntegralInRange<std::size_t>(0, size / 2);
    const std::vector<std::uint8_t> stream = provider.ConsumeBytes<std::uint8_t>(streamSize);
    const std::span<const std::uint8_t> all(stream);

    std::vector<Read> reads;
    bool cutsMatter = false;
    for (std::size_t offset = 0; offset < all.size();) {
        Read read;
        const std::uint16_t choice = provider.ConsumeIntegral<std::uint16_t>();
        // Mostly short reads, sometimes as long as the receive loop allows.
        const std::size_t length = (choice & 0x8000) != 0 ? LARGEST_READ : 1 + (choice & 0x3F);
        read.versionAwaited = (choice & 0x4000) != 0 && (choice & 0x2000) != 0;
        read.streamLostBefore = (choice & 0x1F00) == 0x1F00;
        read.offset = offset;
        read.bytes = all.subspan(offset, std::min(length, all.size() - offset));
        offset += read.bytes.size();
        cutsMatter = cutsMatter || read.versionAwaited || read.streamLostBefore;
        reads.push_back(read);
    }

    RobotMessageReader reader;
    Recorder recorder;
    ReferenceDecoder reference;
    for (const Read& read : reads) {
        if (read.streamLostBefore) reader.DropIncompleteFrame();
        reader.TakeRead(read.bytes, read.versionAwaited, recorder);
        reference.TakeRead(read);
        FUZZ_CHECK(reader.FrameInProgress() == reference.FrameInProgress());
    }

    FUZZ_CHECK(recorder.events == reference.events);
    for (const Event& event : reference.events) {
        if (event.kind != Event::Kind::Frame) continue;
        // A frame is made of 32 bytes that stand one after the other in the stream, marker
        // first, and never of bytes from before a lost stream.
        FUZZ_CHECK(event.at + SENSOR_FRAME_SIZE <= all.size());
        FUZZ_CHECK(all[event.at] == SENSOR_FRAME_MARKER);
        FUZZ_CHECK(std::equal(event.frame.begin(), event.frame.end(),
                              all.begin() + static_cast<std::ptrdiff_t>(event.at)));
        CheckFrameValues(event);
    }

    if (!cutsMatter && OnlyWholeMessages(all)) {
        RobotMessageReader whole;
        Recorder wholeEvents;
        whole.TakeRead(all, false, wholeEvents);
        FUZZ_CHECK(wholeEvents.events == recorder.events);
        FUZZ_CHECK(whole.FrameInProgress() == reader.FrameInProgress());
    }
    return 0;
}
