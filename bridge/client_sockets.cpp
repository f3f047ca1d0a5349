#include "client_sockets.h"

#include <sys/socket.h>

std::optional<std::size_t> ClientSockets::Take(UniqueFd connection) {
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        if (!slots[slot]) {
            slots[slot] = std::move(connection);
            return slot;
        }
    }
    return std::nullopt;
}

void ClientSockets::ShutdownAll() const {
    for (const UniqueFd& slot : slots) {
        if (slot) ::shutdown(slot.get(), SHUT_RDWR);
    }
}

void ClientSockets::CloseAll() {
    for (UniqueFd& slot : slots) slot.reset();
}
