#include "robot_faults.h"

#include <cstdio>

#include "link_target.h"
#include "wire_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Shorter than the headless program's pause, so that a run sees many reconnections.
constexpr milliseconds RECONNECT_PAUSE{300};
// A link that has not noticed the robot's closing by then never will.
constexpr milliseconds CLOSE_NOTICE_BOUND{5000};
constexpr std::size_t PROBLEMS_KEPT = 8;

struct BuggyKind {
    FaultKind fault;  // the fault a connection to it counts as
    BuggyOptions options;
    milliseconds shortestPhase;
    milliseconds longestPhase;
};

std::vector<BuggyKind> BuggyKinds() {
    BuggyOptions split;
    split.splitFrames = true;
    split.splitPause = milliseconds(3);
    BuggyOptions late;
    late.ackTiming = AckTiming::AfterDelay;
    late.ackDelay = milliseconds(400);
    BuggyOptions silent;
    silent.ackTiming = AckTiming::Never;
    // A robot without acknowledgements holds every motion until it closes: kept short.
    return {
        {FaultKind::SplitFrames, split, milliseconds(2000), milliseconds(5000)},
        {FaultKind::LateAcks, late, milliseconds(2000), milliseconds(4000)},
        {FaultKind::MissingAcks, silent, milliseconds(1000), milliseconds(2500)},
    };
}

milliseconds Between(std::minstd_rand& random, milliseconds low, milliseconds high) {
    return milliseconds(
        std::uniform_int_distribution<long long>(low.count(), high.count())(random));
}

}  // namespace

const char* FaultName(FaultKind kind) {
    switch (kind) {
        case FaultKind::StrayBytes:
            return "stray bytes";
        case FaultKind::GarbledFrame:
            return "garbled frames";
        case FaultKind::CutFrame:
            return "frames cut short";
        case FaultKind::SpareAck:
            return "spare acknowledgements";
        case FaultKind::RobotClosed:
            return "robot closed the stream";
        case FaultKind::LateAcks:
            return "connections with late acknowledgements";
        case FaultKind::MissingAcks:
            return "connections with missing acknowledgements";
        case FaultKind::SplitFrames:
            return "connections with split frames";
    }
    return "?";
}

RobotFaults::RobotFaults(BTZembrolitavance& robotLink, std::uint32_t seed)
    : link(robotLink), random(seed) {
    for (const BuggyKind& kind : BuggyKinds()) {
        BuggyOptions options = kind.options;
        options.recordPackets = false;
        buggies.push_back(std::make_unique<VirtualBuggy>(options));
    }
    current = buggies.size() - 1;  // the first connection goes to the first buggy
}

void RobotFaults::Start() {
    link.SetErrorNotifier(this);
    thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void RobotFaults::Stop() {
    if (!thread.joinable()) return;
    thread.request_stop();
    thread.join();
    if (link.StreamOpen()) (void)link.Disconnect();
    link.SetErrorNotifier(nullptr);
}

FaultFigures RobotFaults::Figures() const {
    std::scoped_lock lock(stateLock);
    return figures;
}

void RobotFaults::PostLinkError(int errorCode) {
    if (errorCode == LINK_SENT_UNKNOWN_BYTES) {
        // No loss: the headless program logs the line, and the link stands.
        const bool hasLine = !link.TakeUnknownBytesLine().empty();
        std::scoped_lock lock(stateLock);
        ++figures.unknownBytesNotices;
        const char* wrong = !hasLine                      ? "a notice of unknown bytes had no line"
                            : ++noticesThisConnection > 1 ? "unknown bytes were told twice on one "
                                                            "connection"
                                                          : nullptr;
        if (wrong != nullptr && figures.problems.size() < PROBLEMS_KEPT) {
            figures.problems.emplace_back(wrong);
        }
        return;
    }
    {
        std::scoped_lock lock(stateLock);
        postedError = errorCode;
    }
    wake.notify_all();
}

void RobotFaults::Problem(std::string text) {
    std::scoped_lock lock(stateLock);
    if (figures.problems.size() < PROBLEMS_KEPT) figures.problems.push_back(std::move(text));
}

void RobotFaults::ConnectNext() {
    current = (current + 1) % buggies.size();
    link.AttachSimulator(buggies[current].get());
    {
        // The last connection's receive thread has been joined: its notices are all in.
        std::scoped_lock lock(stateLock);
        noticesThisConnection = 0;
    }
    const LinkTarget target = LinkTarget::Simulator();
    const bool connected = link.Connect(target);
    std::scoped_lock lock(stateLock);
    if (!connected) {
        ++figures.failedConnects;
        return;
    }
    ++figures.connects;
    ++figures.injected[static_cast<std::size_t>(BuggyKinds()[current].fault)];
}

void RobotFaults::InjectNoise() {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> noise;
    const auto kind = static_cast<FaultKind>(std::uniform_int_distribution<int>(0, 3)(random));
    switch (kind) {
        case FaultKind::StrayBytes: {
            // Neither an acknowledgement nor a frame marker first, or it would be read as one.
            noise.push_back(
                static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 0xA4)(random)));
            const int more = std::uniform_int_distribution<int>(0, 5)(random);
            for (int i = 0; i < more; ++i) noise.push_back(static_cast<std::uint8_t>(byte(random)));
            break;
        }
        case FaultKind::GarbledFrame:
            noise.push_back(SENSOR_FRAME_MARKER);
            for (std::size_t i = 1; i < SENSOR_FRAME_SIZE; ++i) {
                noise.push_back(static_cast<std::uint8_t>(byte(random)));
            }
            break;
        case FaultKind::CutFrame: {
            noise.push_back(SENSOR_FRAME_MARKER);
            const int more = std::uniform_int_distribution<int>(1, 20)(random);
            for (int i = 0; i < more; ++i) noise.push_back(static_cast<std::uint8_t>(byte(random)));
            break;
        }
        case FaultKind::SpareAck:
            noise.push_back(ACKNOWLEDGEMENT);
            break;
        case FaultKind::RobotClosed:
        case FaultKind::LateAcks:
        case FaultKind::MissingAcks:
        case FaultKind::SplitFrames:
            return;
    }
    buggies[current]->SendRaw(noise);
    std::scoped_lock lock(stateLock);
    ++figures.injected[static_cast<std::size_t>(kind)];
}

void RobotFaults::Run(std::stop_token stop) {
    enum class Phase { Connected, Closing, Waiting };
    const std::vector<BuggyKind> kinds = BuggyKinds();
    Phase phase = Phase::Waiting;
    auto phaseEnd = Clock::now();  // Connected: the robot closes; Closing: the notice is late;
                                   // Waiting: the next connection
    auto nextNoise = Clock::now();

    while (!stop.stop_requested()) {
        const auto due = phase == Phase::Connected ? std::min(phaseEnd, nextNoise) : phaseEnd;
        std::optional<int> error;
        {
            std::unique_lock lock(stateLock);
            wake.wait_until(lock, stop, due, [this] { return postedError.has_value(); });
            error.swap(postedError);
        }
        if (stop.stop_requested()) break;
        const auto now = Clock::now();

        if (error) {
            // What the headless program does with the receive thread's notice.
            if (link.StreamOpen()) {
                (void)link.ReportError(*error);
                link.DropAfterError();
            }
            phase = Phase::Waiting;
            phaseEnd = now + RECONNECT_PAUSE;
            continue;
        }

        switch (phase) {
            case Phase::Waiting:
                if (now < phaseEnd) break;
                ConnectNext();
                if (!link.StreamOpen()) {
                    phaseEnd = now + RECONNECT_PAUSE;
                    break;
                }
                phase = Phase::Connected;
                phaseEnd = Clock::now() + Between(random, kinds[current].shortestPhase,
                                                  kinds[current].longestPhase);
                nextNoise = Clock::now() + Between(random, milliseconds(50), milliseconds(300));
                break;
            case Phase::Connected:
                if (now >= phaseEnd) {
                    buggies[current]->CloseStreams();
                    {
                        std::scoped_lock lock(stateLock);
                        ++figures.injected[static_cast<std::size_t>(FaultKind::RobotClosed)];
                    }
                    phase = Phase::Closing;
                    phaseEnd = now + CLOSE_NOTICE_BOUND;
                } else if (now >= nextNoise) {
                    InjectNoise();
                    nextNoise = now + Between(random, milliseconds(50), milliseconds(300));
                }
                break;
            case Phase::Closing:
                if (now < phaseEnd) break;
                Problem("the link did not notice the robot closing its stream");
                link.DropAfterError();
                phase = Phase::Waiting;
                phaseEnd = now + RECONNECT_PAUSE;
                break;
        }
    }
}
