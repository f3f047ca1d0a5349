#include "bt_device.h"

#include <cerrno>
#include <mutex>

#include "rfcomm.h"
#include "stream_io.h"
#include "tcp_transport.h"

namespace {

StreamResult NoSimulatorAttached() {
    StreamResult result;
    result.errorCode = ENODEV;
    result.reason =
        "The virtual buggy is not available in this program. Connect a Bluetooth robot or a "
        "robot on tcp:HOST:PORT instead.\r\n";
    return result;
}

}  // namespace

BTDevice::~BTDevice() {
    CloseSocket();
}

int BTDevice::OpenStream(const LinkTarget& target, const ConnectBounds& bounds) {
    if (socketHandle.load() != INVALID_SOCKET_HANDLE) return 0;
    switch (target.kind) {
        case LinkTarget::Kind::Bluetooth:
            return AdoptStream(OpenRfcommStream(target.bluetoothAddress, transportLog, bounds),
                               bounds.stop);
        case LinkTarget::Kind::Simulator:
            return AdoptStream(
                simulator != nullptr ? simulator->OpenStream() : NoSimulatorAttached(),
                bounds.stop);
        case LinkTarget::Kind::Tcp:
            return AdoptStream(
                OpenTcpStream(target.host, target.port, TCP_CONNECT_BOUND, bounds.stop),
                bounds.stop);
    }
    StreamResult unknown;
    unknown.errorCode = EINVAL;
    return AdoptStream(std::move(unknown));
}

int BTDevice::AdoptStream(StreamResult opened, const std::stop_token& stop) {
    if (!opened.stream) {
        // A transport that failed without saying why still must not read as success.
        lastOpenError = opened.errorCode != 0 ? opened.errorCode : EIO;
        lastOpenReason = std::move(opened.reason);
        return -1;
    }
    lastOpenError = 0;
    lastOpenReason.clear();
    std::unique_lock lock(streamLock);
    writeStalled.store(false);
    writersHeld.store(false);
    streamLayer.emplace(std::move(opened.layer));
    ownedStream = std::move(opened.stream);
    socketHandle.store(ownedStream.get());
    // An AbandonStream that came before the stream was stored found nothing to end; the stop
    // it followed is seen here, under the same lock.
    if (stop.stop_requested()) ShutdownStream(ownedStream.get());
    return 0;
}

void BTDevice::AbandonStream() {
    std::shared_lock lock(streamLock);
    if (const SocketHandle stream = socketHandle.load(); stream != INVALID_SOCKET_HANDLE)
        ShutdownStream(stream);
}

void BTDevice::HoldOtherWriters() {
    // Taken alone, the lock waits for the writers that hold it shared.
    std::unique_lock lock(streamLock);
    writersHeld.store(true);
}

void BTDevice::ShutdownSocket() {
    if (ownedStream) ShutdownStream(ownedStream.get());
}

bool BTDevice::CloseSocket() {
    if (!ownedStream) return false;
    // Wakes a writer blocked in send before waiting for it to let go of the descriptor.
    ShutdownStream(ownedStream.get());
    SocketHandle stream = INVALID_SOCKET_HANDLE;
    {
        std::unique_lock lock(streamLock);
        socketHandle.store(INVALID_SOCKET_HANDLE);
        stream = ownedStream.release();
    }
    const bool closed = CloseStream(stream);
    streamLayer.reset();
    return closed;
}

int BTDevice::WriteToSocket(std::span<const std::uint8_t> bytes, bool last) {
    std::shared_lock lock(streamLock);
    const SocketHandle stream = socketHandle.load();
    if (stream == INVALID_SOCKET_HANDLE || (writersHeld.load() && !last)) {
        return SOCKET_NOT_CONNECTED;
    }
    // Once the robot has stopped taking bytes, nobody is kept waiting by it again.
    if (writeStalled.load()) return SOCKET_TIMED_OUT;
    const int code = WriteAllBefore(stream, bytes, std::chrono::steady_clock::now() + writeBound);
    if (code == SOCKET_TIMED_OUT) {
        writeStalled.store(true);
        ShutdownStream(stream);
    }
    return code;
}
