#include "bt_zembrolitavance.h"

#include <algorithm>
#include <array>
#include <string>

#include "robot_message_reader.h"
#include "stream_io.h"
#include "system_error_text.h"

// Applies what the robot sent to the link's shared state, on the receive thread.
class BTZembrolitavance::MessageApplier final : public RobotMessageHandler {
  public:
    explicit MessageApplier(BTZembrolitavance& owner) : link(owner) {}

    void OnVersion(std::uint8_t version) override {
        // Stored before the flag clears, so that the waiter never sees an older version.
        link.apiVersion.store(version);
        link.awaitingVersion.store(false);
        link.WakeWaiters();
    }

    void OnAcknowledgement() override {
        // Each one ends a motion of its own, if one is out: the bridge's waits match them.
        link.acknowledgementsReceived.fetch_add(1);
        link.WakeWaiters(NEWS_ACKNOWLEDGEMENT);
    }

    void OnSensorFrame(std::span<const std::uint8_t, SENSOR_FRAME_SIZE> frame) override {
        const SensorSnapshot decoded = DecodeSensorFrame(frame);
        {
            std::scoped_lock lock(link.sensorLock);
            link.sensors = decoded;
            link.sensorsFresh.store(true);
        }
        link.WakeWaiters(NEWS_FRAME);
    }

  private:
    BTZembrolitavance& link;
};

BTZembrolitavance::~BTZembrolitavance() {
    StopReceiveThread();
    CloseSocket();
    ResetConnectionState();
    WakeWaiters();
}

void BTZembrolitavance::Log(const char* text) {
    if (logPane != nullptr) logPane->AppendText(text);
}

bool BTZembrolitavance::Connect(const LinkTarget& target, const ConnectBounds& bounds) {
    Log("Connecting...\r\n");
    // Awaited before the stream can be seen open, so that no sensor request goes out ahead of
    // the version request: its frame would be taken for the version and the version dropped.
    awaitingVersion.store(true);
    WakeWaiters();
    transportLog = logPane;
    if (OpenStream(target, bounds) != 0) {
        awaitingVersion.store(false);
        // A transport's own sentence says what to do; the bare system text is the fallback.
        if (!lastOpenReason.empty()) {
            if (logPane != nullptr) logPane->AppendText(lastOpenReason);
        } else {
            ReportError(lastOpenError);
        }
        CloseSocket();
        return false;
    }
    if (bounds.stop.stop_requested()) {
        GiveUpAttempt();
        return false;
    }
    if (!receiveThread.joinable()) {
        stopReceiving.store(false);
        lossCode.store(0);
        receiving.store(true);
        receiveThread = std::jthread([this] { ReceiveLoop(); });
    }
    const int unanswered = QueryApiVersion(bounds.stop);
    if (bounds.stop.stop_requested()) {
        GiveUpAttempt();
        return false;
    }
    // A robot lost meanwhile is not ready, even when its version came first. Nor is one that
    // did not answer: whatever is at the other end (the robot switched off, another program on
    // it, another device) would leave every block waiting for an acknowledgement that never
    // comes.
    const int failure = receiving.load() ? unanswered : lossCode.load();
    if (failure != 0) {
        (void)ReportError(failure);
        GiveUpAttempt();
        return false;
    }
    return true;
}

void BTZembrolitavance::GiveUpAttempt() {
    StopReceiveThread();
    CloseSocket();
    ResetConnectionState();
    WakeWaiters();
}

bool BTZembrolitavance::Disconnect() {
    Log("Disconnecting Bluetooth...\r\n");
    StopReceiveThread();
    const bool closed = CloseSocket();
    ResetConnectionState();
    WakeWaiters();
    Log(closed ? "Disconnected\r\n" : "Error while disconnecting\r\n");
    return closed;
}

void BTZembrolitavance::DropAfterError() {
    StopReceiveThread();
    CloseSocket();
    // Whoever waits on the robot hears that it is gone. The last robot's readings and version
    // go too, or the first poll after a reconnect would report them as the new robot's.
    ResetConnectionState();
    WakeWaiters();
    Log("Disconnected\r\n");
}

int BTZembrolitavance::ReportError(int code) {
    // errno here would belong to whatever ran last, not to the failure being reported.
    if (code == 0) return 0;
    std::string text;
    if (code == LINK_STOPPED_TAKING_COMMANDS) {
        text = STOPPED_TAKING_COMMANDS_LINE;
    } else if (code == LINK_ROBOT_DID_NOT_ANSWER) {
        text = ROBOT_DID_NOT_ANSWER_LINE;
    } else {
        text = SystemErrorText(code) + "\r\n";
    }
    if (logPane != nullptr && !text.empty()) logPane->AppendText(text);
    return code;
}

std::string UnknownBytesLine(std::uint64_t count) {
    return "The robot sent " + std::to_string(count) + (count == 1 ? " byte" : " bytes") +
           " Norvane does not understand\r\n";
}

std::string BTZembrolitavance::TakeUnknownBytesLine() {
    const std::uint64_t count = unknownBytesToTell.exchange(0);
    return count == 0 ? std::string() : UnknownBytesLine(count);
}

int BTZembrolitavance::QueryApiVersion(const std::stop_token& stop) {
    if (!StreamOpen()) return SOCKET_NOT_CONNECTED;
    awaitingVersion.store(true);
    if (const int code = WriteToSocket(OP_GET_API_VERSION); code != 0) return code;
    {
        // The stop ends the wait and the stream with it, so that the receive thread does not take
        // the stream's end for a lost link and report it.
        const std::stop_callback giveUp(stop, [this] {
            stopReceiving.store(true);
            AbandonStream();
            std::scoped_lock lock(waitLock);
            stateChanged.notify_all();
        });
        std::unique_lock lock(waitLock);
        stateChanged.wait_for(lock, versionWait, [this, &stop] {
            return !awaitingVersion.load() || !receiving.load() || stop.stop_requested();
        });
    }
    // A reply that came just as the wait ended has cleared the flag already.
    if (!awaitingVersion.load()) return 0;
    if (!receiving.load()) return lossCode.load();
    return LINK_ROBOT_DID_NOT_ANSWER;
}

BTZembrolitavance::SensorReading BTZembrolitavance::ReadSensors() const {
    std::scoped_lock lock(sensorLock);
    return {sensors, apiVersion.load()};
}

bool BTZembrolitavance::WritePacket(std::span<const std::uint8_t> packet) {
    return WriteToSocket(packet) == 0;
}

bool BTZembrolitavance::WriteLastPacket(std::span<const std::uint8_t> packet) {
    return WriteToSocket(packet, true) == 0;
}

bool BTZembrolitavance::RequestSensors() {
    // Before the version is settled the frame would be taken for it.
    if (!Ready()) return false;
    return WritePacket(OP_REQUEST_SENSORS);
}

bool BTZembrolitavance::RequestFreshFrame() {
    sensorsFresh.exchange(false);
    return RequestSensors();
}

void BTZembrolitavance::SetStateListener(std::function<void(RobotNews)> listener) {
    std::scoped_lock lock(waitLock);
    stateListener = std::move(listener);
}

void BTZembrolitavance::WakeWaiters(RobotNews news) {
    // Taking the lock orders this change after a waiter's test of its condition, so the
    // notification cannot fall between that test and the waiter's sleep; and the listener
    // cannot be called once SetStateListener has taken it away.
    {
        std::scoped_lock lock(waitLock);
        if (stateListener) stateListener(news);
    }
    stateChanged.notify_all();
}

void BTZembrolitavance::StopReceiveThread() {
    if (!receiveThread.joinable()) return;
    // The flag goes first, so that the read that the shut-down ends is not taken for a loss.
    stopReceiving.store(true);
    ShutdownSocket();
    receiveThread.join();
}

void BTZembrolitavance::ResetConnectionState() {
    stopReceiving.store(false);
    sensorsFresh.store(true);
    awaitingVersion.store(false);
    apiVersion.store(0);
    std::scoped_lock lock(sensorLock);
    sensors.fill(0);
}

void BTZembrolitavance::ReceiveLoop() {
    std::array<std::uint8_t, RECEIVE_BUFFER_SIZE> buffer;
    RobotMessageReader reader;
    MessageApplier applier(*this);
    bool unknownBytesTold = false;
    // The stream stays open until this thread has been joined, so the descriptor is ours.
    const SocketHandle stream = OpenStreamHandle();
    while (!stopReceiving.load()) {
        const ReadOutcome got = ReadSome(stream, std::span(buffer).first(RECEIVE_BUFFER_SIZE - 1));
        if (got.count > 0) {
            reader.TakeRead(std::span(buffer).first(static_cast<std::size_t>(got.count)),
                            RobotMessageReader::Clock::now(), awaitingVersion.load(), applier);
            // Said once a connection, as soon as it starts: a robot that sends what we do not
            // understand usually goes on doing so (another program on it, another device), and
            // a line for every stray byte would bury the rest of the log.
            if (!unknownBytesTold && reader.DroppedBytes() != 0 && !stopReceiving.load()) {
                unknownBytesTold = true;
                unknownBytesToTell.store(reader.DroppedBytes());
                if (notifyWindow != nullptr) notifyWindow->PostLinkError(LINK_SENT_UNKNOWN_BYTES);
            }
            continue;
        }
        // The robot closed its end or the read failed: the link is lost. Tell the window once
        // and read no more; the window drops the link, which stops this thread. A stream shut
        // down because the robot stopped taking bytes ends here too, and is told as such.
        reader.DropIncompleteFrame();
        int code = got.count == 0 ? LINK_CLOSED_BY_ROBOT : got.errorCode;
        if (WriteStalled()) code = LINK_STOPPED_TAKING_COMMANDS;
        lossCode.store(code);
        if (!stopReceiving.load() && notifyWindow != nullptr) notifyWindow->PostLinkError(code);
        break;
    }
    receiving.store(false);
    WakeWaiters();
}
