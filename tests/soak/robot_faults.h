#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bt_zembrolitavance.h"
#include "virtual_buggy.h"

enum class FaultKind {
    StrayBytes,    // bytes that are no message
    GarbledFrame,  // a frame marker and 31 bytes of noise
    CutFrame,      // a frame marker and too few bytes: what follows soon is read as its rest
    SpareAck,      // an acknowledgement nobody asked for
    RobotClosed,   // the robot ends the stream; the bridge must reconnect
    LateAcks,      // a robot that acknowledges moves long after they end
    MissingAcks,   // a robot that acknowledges nothing
    SplitFrames,   // a robot that sends each frame in two writes
};
inline constexpr std::size_t FAULT_KIND_COUNT = 8;
[[nodiscard]] const char* FaultName(FaultKind kind);

struct FaultFigures {
    std::array<std::uint64_t, FAULT_KIND_COUNT> injected{};
    std::uint64_t connects = 0;
    std::uint64_t failedConnects = 0;
    // The link's notices that the robot sent bytes that are no message, at most one a
    // connection.
    std::uint64_t unknownBytesNotices = 0;
    std::vector<std::string> problems;
};

// Plays the robot's side of a long run: the link is connected to one of several virtual
// buggies at a time, each with its own way of going wrong; while connected the robot's stream
// gets noise, and after a while the robot closes it. The link's loss is handled as the
// headless program does (the error reported, the link dropped, a new connection after a pause),
// on this object's thread, which stands in for the window's.
class RobotFaults final : public LinkErrorNotifier {
  public:
    RobotFaults(BTZembrolitavance& robotLink, std::uint32_t seed);
    ~RobotFaults() override { Stop(); }
    RobotFaults(const RobotFaults&) = delete;
    RobotFaults& operator=(const RobotFaults&) = delete;

    void Start();
    // Stops injecting and disconnects the link; safe to call twice.
    void Stop();
    [[nodiscard]] FaultFigures Figures() const;

    // From the link's receive thread.
    void PostLinkError(int errorCode) override;

  private:
    void Run(std::stop_token stop);
    void ConnectNext();
    void InjectNoise();
    void Problem(std::string text);

    BTZembrolitavance& link;
    std::minstd_rand random;
    std::vector<std::unique_ptr<VirtualBuggy>> buggies;
    std::size_t current = 0;

    mutable std::mutex stateLock;  // guards postedError, noticesThisConnection, figures
    std::condition_variable_any wake;
    std::optional<int> postedError;
    std::uint64_t noticesThisConnection = 0;
    FaultFigures figures;
    std::jthread thread;  // last
};
