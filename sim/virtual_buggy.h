#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "buggy_model.h"
#include "in_process_robot.h"
#include "unique_fd.h"
#include "wake_up_event.h"

// How the program names the virtual buggy, in the window's list and in the log.
inline constexpr const char* VIRTUAL_BUGGY_NAME = "Virtual buggy";

// When the buggy acknowledges a motion command.
enum class AckTiming {
    WhenMotionEnds,  // as a real buggy: once the move is done
    AfterDelay,      // BuggyOptions::ackDelay after the command came
    Never,           // a buggy that has lost its acknowledgements
};

// Something the buggy did, for BuggyOptions::watch.
struct BuggyEvent {
    enum class Kind : std::uint8_t { PacketReceived, Acknowledging };
    Kind kind;
    std::span<const std::uint8_t> packet;  // the packet received; empty for an acknowledgement
};

struct BuggyOptions {
    AckTiming ackTiming = AckTiming::WhenMotionEnds;
    std::chrono::milliseconds ackDelay{0};
    // Each sensor frame goes out as 10 bytes and, splitPause later, the other 22.
    bool splitFrames = false;
    std::chrono::milliseconds splitPause{5};
    std::uint8_t apiVersion = 3;
    // Firmware that does not know the version request and never answers it.
    bool answersVersion = true;
    // Firmware that does one thing at a time, in the order the commands came: an answer never
    // goes before the answers to earlier commands, so a frame asked for during a move comes
    // after the move's acknowledgement and shows where the move ended.
    bool inOrder = false;
    // Keep every packet for ReceivedPackets. Off for long runs, where the record would grow
    // without end.
    bool recordPackets = true;
    // Told of each packet as it comes and of each acknowledgement just before it goes out, on
    // the thread of the stream concerned, so that a watcher can tell what happened when.
    std::function<void(const BuggyEvent&)> watch = {};
};

// The virtual buggy: answers as the robot does on its serial stream (the version byte, one
// acknowledgement per motion command, one frame per sensor request, silence otherwise), over
// any number of streams at once, each served by a thread of its own.
class VirtualBuggy : public InProcessRobot {
  public:
    explicit VirtualBuggy(BuggyOptions options = {});
    ~VirtualBuggy() override;
    VirtualBuggy(const VirtualBuggy&) = delete;
    VirtualBuggy& operator=(const VirtualBuggy&) = delete;

    // Our end of a fresh socket pair whose other end the buggy serves.
    [[nodiscard]] StreamResult OpenStream() override;
    // Serves a stream opened elsewhere (an accepted TCP connection). false after Shutdown.
    bool Serve(UniqueSocket stream);

    // Test switches. Writes the bytes as they stand to every stream, between whole messages.
    void SendRaw(std::span<const std::uint8_t> bytes);
    // Closes the buggy's end of every stream, as a buggy that is switched off does.
    void CloseStreams();
    // Ends every stream and joins its thread; later streams are refused.
    void Shutdown();

    // Every packet the host has sent, in order, over all streams.
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> ReceivedPackets() const;
    // The same, once at least `count` packets have come, or when `bound` has passed.
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> WaitForPackets(
        std::size_t count, std::chrono::milliseconds bound) const;
    [[nodiscard]] BuggyPose Pose();

  private:
    struct Session;
    // One message waiting to go out; a split frame stays in front until both parts are out.
    struct Outgoing {
        BuggyModel::Clock::time_point due;
        std::vector<std::uint8_t> bytes;
        std::size_t splitAt = 0;      // 0: in one write
        bool begun = false;           // its first part is out: nothing may go before the rest
        bool sensedWhenSent = false;  // a frame whose values are read when it goes out
        bool acknowledgement = false;
    };

    void RunSession(Session& session);
    void Answer(std::span<const std::uint8_t> packet, std::list<Outgoing>& queue);
    void ReapFinishedSessions();

    const BuggyOptions options;
    [[maybe_unused]] SocketLayer socketLayer;  // for the buggy's ends of its streams
    WakeUpEvent stopEvent;                     // readable once Shutdown has begun
    bool stopCreated = false;

    mutable std::mutex modelLock;  // guards model and received
    BuggyModel model;
    std::vector<std::vector<std::uint8_t>> received;
    mutable std::condition_variable packetRecorded;

    std::mutex sessionsLock;  // guards sessions and stopped
    std::list<std::unique_ptr<Session>> sessions;
    bool stopped = false;
};
