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
            return AdoptStream(OpenTcpStream(target.host, target.port), bounds.stop);
    }
    return AdoptStream(StreamResult{UniqueFd{}, EINVAL, {}});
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
    ownedStream = std::move(opened.stream);
    socketHandle.store(ownedStream.get());
    // An AbandonStream that came before the stream was stored found nothing to end; the stop
    // it followed is seen here, under the same lock.
    if (stop.stop_requested()) ShutdownStream(ownedStream.get());
    return 0;
}

void BTDevice::AbandonStream() {
    std::shared_lock lock(streamLock);
    if (const int fd = socketHandle.load(); fd != INVALID_SOCKET_HANDLE) ShutdownStream(fd);
}

void BTDevice::ShutdownSocket() {
    if (ownedStream) ShutdownStream(ownedStream.get());
}

bool BTDevice::CloseSocket() {
    if (!ownedStream) return false;
    // Wakes a writer blocked in send before waiting for it to let go of the descriptor.
    ShutdownStream(ownedStream.get());
    int fd = INVALID_SOCKET_HANDLE;
    {
        std::unique_lock lock(streamLock);
        socketHandle.store(INVALID_SOCKET_HANDLE);
        fd = ownedStream.release();
    }
    return CloseStream(fd);
}

int BTDevice::WriteToSocket(std::span<const std::uint8_t> bytes) {
    std::shared_lock lock(streamLock);
    const int fd = socketHandle.load();
    if (fd == INVALID_SOCKET_HANDLE) return ENOTCONN;
    return WriteAll(fd, bytes);
}
