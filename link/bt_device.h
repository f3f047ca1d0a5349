#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>

#include "connect_bounds.h"
#include "in_process_robot.h"
#include "link_target.h"
#include "socket_handle.h"
#include "stream_result.h"

class COutputLog;

// The base of the robot link: the stream to the robot, on whichever transport it was opened.
// Finding the robot among the known devices is device_discovery.h's job.
class BTDevice {
  public:
    BTDevice() = default;
    virtual ~BTDevice();
    BTDevice(const BTDevice&) = delete;
    BTDevice& operator=(const BTDevice&) = delete;

    // 0: the stream is open (or already was); -1: it failed, and lastOpenError and
    // lastOpenReason say why. Within bounds (the Bluetooth transport's own deadline when they
    // set none); a stream that opens after bounds.stop was requested is shut down at once.
    [[nodiscard]] int OpenStream(const LinkTarget& target, const ConnectBounds& bounds = {});
    // true when an open socket was closed. Shuts the socket down first, so that a read or write
    // pending in another thread returns at once. A failure reported by the system while closing
    // gives false; the descriptor is released all the same.
    bool CloseSocket();

    void AttachSimulator(InProcessRobot* robot) { simulator = robot; }

    // Callable from any thread: ends both directions of the open stream, so that whoever waits
    // on it (a connect waiting for the version reply, the receive thread) returns soon. The
    // stream stays open until its owner closes it.
    void AbandonStream();

    // Callable from any thread but a writer's: from now until the stream closes, every write
    // fails at once but one marked as the last; a write under way has ended when this returns
    // (within the write bound). So the packet the robot is left with is the caller's.
    void HoldOtherWriters();

    // How long a write may wait for the robot to take its bytes. A robot whose end stops reading
    // (its firmware hung, the radio link stuck) would otherwise hold the writer, and with it
    // every editor, for ever; one that has not taken a few bytes in this long is lost.
    static constexpr std::chrono::milliseconds WRITE_BOUND{1000};
    // Set before connecting.
    void SetWriteBound(std::chrono::milliseconds bound) { writeBound = bound; }

    // Whether the stream to the robot is open: the link is connected. Callable from any thread.
    [[nodiscard]] bool StreamOpen() const { return socketHandle.load() != INVALID_SOCKET_HANDLE; }

  protected:
    // The open stream, or INVALID_SOCKET_HANDLE.
    [[nodiscard]] SocketHandle OpenStreamHandle() const { return socketHandle.load(); }
    // Ends both directions of the open stream without releasing it, so that a read blocked in
    // another thread returns while its descriptor still cannot be reused.
    void ShutdownSocket();
    // Writes all bytes to the open stream within the write bound; 0 or the system's code
    // (SOCKET_NOT_CONNECTED while closed). A write that the robot has not taken by the bound
    // marks the stream as stalled and shuts it down, so that the receive thread's read ends and
    // reports the loss; from then on every write fails at once (SOCKET_TIMED_OUT) until another
    // stream opens. Safe against a CloseSocket on another thread: the descriptor is never
    // released under it.
    // `last`: written while other writers are held (HoldOtherWriters).
    [[nodiscard]] int WriteToSocket(std::span<const std::uint8_t> bytes, bool last = false);
    // Whether the open stream was given up because the robot stopped taking bytes. Set before
    // the stream is shut down, so a read that the shut-down ended already sees it.
    [[nodiscard]] bool WriteStalled() const { return writeStalled.load(); }

    // Filled by a failed OpenStream, for the caller's log line.
    int lastOpenError = 0;
    std::string lastOpenReason;
    // Where the transports may write notes (such as a fallback taken); may be null.
    COutputLog* transportLog = nullptr;

  private:
    // Keeps the open stream in socketHandle; -1 with a failure stored when it did not open.
    int AdoptStream(StreamResult opened, const std::stop_token& stop = {});

    // The stream to the robot; INVALID_SOCKET_HANDLE while closed. Opened and closed only by
    // its owner's connects and disconnects, which never run at once (the window's connect runs
    // on a thread of its own, and the window disconnects only once it has ended); read by any
    // thread.
    std::atomic<SocketHandle> socketHandle{INVALID_SOCKET_HANDLE};
    std::atomic<bool> writeStalled{false};
    std::atomic<bool> writersHeld{false};
    std::chrono::milliseconds writeBound = WRITE_BOUND;
    InProcessRobot* simulator = nullptr;
    std::optional<SocketLayer> streamLayer;  // the open stream's, released after it closes
    UniqueSocket ownedStream;                // the socket that socketHandle shows
    // Writers hold it shared while they use socketHandle; CloseSocket holds it alone while it
    // releases the descriptor.
    std::shared_mutex streamLock;
};
