#include "virtual_buggy.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "command_reader.h"
#include "socket_pair.h"
#include "socket_poll.h"
#include "stream_io.h"

namespace {

using Clock = BuggyModel::Clock;

constexpr std::size_t SPLIT_FRAME_AT = 10;

int MillisecondsUntil(Clock::time_point due) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

struct VirtualBuggy::Session {
    UniqueSocket stream;
    std::mutex writeLock;  // keeps SendRaw from cutting into one of the buggy's messages
    std::atomic<bool> finished{false};
    std::jthread thread;  // last: joined before the stream closes
};

VirtualBuggy::VirtualBuggy(BuggyOptions chosen) : options(chosen), model(Clock::now()) {
    // Without it no session could be stopped, so Serve refuses every stream.
    stopCreated = stopEvent.Create();
}

VirtualBuggy::~VirtualBuggy() {
    Shutdown();
}

StreamResult VirtualBuggy::OpenStream() {
    StreamResult result;
    UniqueSocket ours;
    UniqueSocket theirs;
    if (const int code = MakeSocketPair(ours, theirs); code != 0) {
        result.errorCode = code;
        return result;
    }
    if (!Serve(std::move(theirs))) {
        result.errorCode = SOCKET_SHUT_DOWN;
        result.reason = "The virtual buggy has been shut down.\r\n";
        return result;
    }
    result.stream = std::move(ours);
    return result;
}

bool VirtualBuggy::Serve(UniqueSocket stream) {
    ReapFinishedSessions();
    std::scoped_lock lock(sessionsLock);
    if (stopped || !stopCreated) return false;
    auto session = std::make_unique<Session>();
    session->stream = std::move(stream);
    Session& served = *session;
    served.thread = std::jthread([this, &served] {
        RunSession(served);
        // Closed at once, as a buggy switched off would: over TCP a half-closed stream would
        // still take the host's writes. Under the lock, as the others use it only under it.
        {
            std::scoped_lock closing(sessionsLock);
            served.stream.reset();
        }
        served.finished.store(true);
    });
    sessions.push_back(std::move(session));
    return true;
}

void VirtualBuggy::ReapFinishedSessions() {
    std::list<std::unique_ptr<Session>> finished;
    {
        std::scoped_lock lock(sessionsLock);
        for (auto it = sessions.begin(); it != sessions.end();) {
            auto next = std::next(it);
            if ((*it)->finished.load()) finished.splice(finished.end(), sessions, it);
            it = next;
        }
    }
    // Joined outside the lock: destroying a session waits for its thread.
}

void VirtualBuggy::SendRaw(std::span<const std::uint8_t> bytes) {
    std::scoped_lock lock(sessionsLock);
    for (auto& session : sessions) {
        std::scoped_lock write(session->writeLock);
        if (session->stream) (void)WriteAll(session->stream.get(), bytes);
    }
}

void VirtualBuggy::CloseStreams() {
    std::scoped_lock lock(sessionsLock);
    // The session's own read then ends too, and its thread closes the stream.
    for (auto& session : sessions)
        if (session->stream) ShutdownStream(session->stream.get());
}

void VirtualBuggy::Shutdown() {
    std::list<std::unique_ptr<Session>> ending;
    {
        std::scoped_lock lock(sessionsLock);
        stopped = true;
        stopEvent.Signal();
        // Also wakes a session blocked in a write to a host that no longer reads.
        for (auto& session : sessions)
            if (session->stream) ShutdownStream(session->stream.get());
        ending.swap(sessions);
    }
}

std::vector<std::vector<std::uint8_t>> VirtualBuggy::ReceivedPackets() const {
    std::scoped_lock lock(modelLock);
    return received;
}

std::vector<std::vector<std::uint8_t>> VirtualBuggy::WaitForPackets(
    std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(modelLock);
    packetRecorded.wait_for(lock, bound, [&] { return received.size() >= count; });
    return received;
}

BuggyPose VirtualBuggy::Pose() {
    std::scoped_lock lock(modelLock);
    return model.PoseAt(Clock::now());
}

void VirtualBuggy::Answer(std::span<const std::uint8_t> packet, std::list<Outgoing>& queue) {
    const auto now = Clock::now();
    auto enqueue = [this, &queue](Outgoing message) {
        if (options.inOrder) {
            if (!queue.empty()) message.due = std::max(message.due, queue.back().due);
            queue.push_back(std::move(message));
            return;
        }
        // In order of when each is due; a message never overtakes one due no later than it.
        auto at = std::find_if(queue.begin(), queue.end(),
                               [&](const Outgoing& o) { return o.due > message.due; });
        if (at == queue.begin() && at != queue.end() && queue.front().begun) ++at;
        queue.insert(at, std::move(message));
    };
    if (options.watch) options.watch({BuggyEvent::Kind::PacketReceived, packet});
    std::scoped_lock lock(modelLock);
    if (options.recordPackets) {
        received.emplace_back(packet.begin(), packet.end());
        packetRecorded.notify_all();
    }
    const bool mainGroup = packet[0] == GROUP_MAIN && packet.size() >= 2;
    if (mainGroup && packet[1] == OP_GET_API_VERSION[1]) {
        if (options.answersVersion) enqueue({now, {options.apiVersion}, 0, false});
        return;
    }
    if (mainGroup && packet[1] == OP_REQUEST_SENSORS[1]) {
        const auto frame = EncodeSensorFrame(model.Sense(now));
        enqueue({now,
                 {frame.begin(), frame.end()},
                 options.splitFrames ? SPLIT_FRAME_AT : 0,
                 false,
                 options.inOrder});
        return;
    }
    const auto motionEnds = model.Apply(packet, now);
    if (!mainGroup || !IsMotionOpcode(packet[1])) return;
    switch (options.ackTiming) {
        case AckTiming::WhenMotionEnds:
            enqueue({motionEnds, {ACKNOWLEDGEMENT}, 0, false, false, true});
            return;
        case AckTiming::AfterDelay:
            enqueue({now + options.ackDelay, {ACKNOWLEDGEMENT}, 0, false, false, true});
            return;
        case AckTiming::Never:
            return;
    }
}

void VirtualBuggy::RunSession(Session& session) {
    const SocketHandle stream = session.stream.get();
    CommandReader reader;
    std::list<Outgoing> queue;
    std::array<std::uint8_t, 1024> buffer;
    for (;;) {
        while (!queue.empty() && queue.front().due <= Clock::now()) {
            Outgoing& next = queue.front();
            if (std::exchange(next.sensedWhenSent, false)) {
                std::scoped_lock lock(modelLock);
                const auto frame = EncodeSensorFrame(model.Sense(Clock::now()));
                next.bytes.assign(frame.begin(), frame.end());
            }
            std::span<const std::uint8_t> bytes = next.bytes;
            if (next.splitAt != 0) bytes = bytes.first(next.splitAt);
            if (next.acknowledgement && options.watch) {
                options.watch({BuggyEvent::Kind::Acknowledging, {}});
            }
            int failed = 0;
            {
                std::scoped_lock write(session.writeLock);
                failed = WriteAll(stream, bytes);
            }
            if (failed != 0) return;
            if (next.splitAt != 0) {
                next.bytes.erase(next.bytes.begin(),
                                 next.bytes.begin() + static_cast<std::ptrdiff_t>(next.splitAt));
                next.splitAt = 0;
                next.begun = true;
                next.due = Clock::now() + options.splitPause;
            } else {
                queue.pop_front();
            }
        }
        std::array<pollfd, 2> watch{pollfd{stream, POLLIN, 0}, pollfd{stopEvent.fd(), POLLIN, 0}};
        const int timeout = queue.empty() ? -1 : MillisecondsUntil(queue.front().due);
        const int ready = PollSockets(watch.data(), watch.size(), timeout);
        if (ready < 0 && LastSocketError() != SOCKET_INTERRUPTED) return;
        if (ready <= 0) continue;
        if (watch[1].revents != 0) return;
        if (watch[0].revents == 0) continue;
        const ReadOutcome got = ReadSome(stream, buffer);
        if (got.count <= 0) return;
        reader.TakeBytes(std::span(buffer).first(static_cast<std::size_t>(got.count)),
                         [&](std::span<const std::uint8_t> packet) { Answer(packet, queue); });
    }
}
