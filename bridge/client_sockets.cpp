#include "client_sockets.h"

#include "stream_io.h"

std::optional<std::size_t> ClientSockets::Take(UniqueSocket connection) {
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        if (!slots[slot]) {
            slots[slot] = std::move(connection);
            return slot;
        }
    }
    return std::nullopt;
}

void ClientSockets::ShutdownAll() const {
    for (const UniqueSocket& slot : slots) {
        if (slot) ShutdownStream(slot.get());
    }
}

void ClientSockets::CloseAll() {
    for (UniqueSocket& slot : slots) slot.reset();
}
