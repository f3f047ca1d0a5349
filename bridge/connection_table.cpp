#include "connection_table.h"

#include "stream_io.h"

std::optional<std::size_t> ConnectionTable::FreeSlot() const {
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        if (!IsOpen(slot)) return slot;
    }
    return std::nullopt;
}

std::optional<std::size_t> ConnectionTable::LeastNeeded(const WaitTest& waits) const {
    std::optional<std::size_t> stuck;
    std::optional<std::size_t> stillest;
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        if (!IsOpen(slot) || waits(slot)) continue;
        const Connection& connection = slots[slot];
        if (!connection.unread.Empty()) {
            if (!stuck || connection.requestBegun < slots[*stuck].requestBegun) stuck = slot;
        } else if (!stillest || connection.lastMoved < slots[*stillest].lastMoved) {
            stillest = slot;
        }
    }
    return stuck ? stuck : stillest;
}

void ConnectionTable::Open(std::size_t slot, UniqueSocket connection, TimePoint now) {
    slots[slot] = {};
    slots[slot].socket = std::move(connection);
    slots[slot].lastMoved = now;
}

void ConnectionTable::Received(std::size_t slot, std::span<const std::uint8_t> bytes,
                               TimePoint now) {
    Connection& connection = slots[slot];
    if (connection.unread.Empty()) connection.requestBegun = now;
    connection.unread.Add(bytes);
    connection.lastMoved = now;
}

void ConnectionTable::Moved(std::size_t slot, TimePoint now) {
    Connection& connection = slots[slot];
    connection.lastMoved = now;
    connection.requestBegun = now;
}

std::optional<ConnectionTable::TimePoint> ConnectionTable::Deadline(std::size_t slot) const {
    if (!IsOpen(slot)) return std::nullopt;
    const Connection& connection = slots[slot];
    if (!connection.unread.Empty()) return connection.requestBegun + bounds.partialRequest;
    return connection.lastMoved + bounds.idle;
}

ConnectionTable::Overstay ConnectionTable::Overstayed(std::size_t slot, TimePoint now,
                                                      bool waiting) const {
    const std::optional<TimePoint> deadline = Deadline(slot);
    if (waiting || !deadline || now < *deadline) return Overstay::None;
    return slots[slot].unread.Empty() ? Overstay::Idle : Overstay::PartialRequest;
}

std::optional<ConnectionTable::TimePoint> ConnectionTable::NextDeadline(
    const WaitTest& waits) const {
    std::optional<TimePoint> next;
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        const std::optional<TimePoint> deadline = Deadline(slot);
        if (deadline && !waits(slot) && (!next || *deadline < *next)) next = deadline;
    }
    return next;
}

std::size_t ConnectionTable::AddToReadSet(std::span<pollfd> readSet, std::span<std::size_t> slotOf,
                                          const WaitTest& waits) const {
    std::size_t count = 0;
    for (std::size_t slot = 0; slot < SLOT_COUNT && count < readSet.size(); ++slot) {
        if (!IsOpen(slot)) continue;
        if (waits(slot) && slots[slot].unread.Size() >= RequestAssembler::MAX_REQUEST_BYTES) {
            continue;
        }
        slotOf[count] = slot;
        readSet[count++] = {Socket(slot), POLLIN, 0};
    }
    return count;
}

void ConnectionTable::ShutdownAll() const {
    for (const Connection& connection : slots) {
        if (connection.socket) ShutdownStream(connection.socket.get());
    }
}

void ConnectionTable::CloseAll() {
    for (Connection& connection : slots) connection = {};
}
