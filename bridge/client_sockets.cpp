#include "client_sockets.h"

#include <sys/socket.h>

bool ClientSockets::Take(UniqueFd connection) {
    for (UniqueFd& slot : slots) {
        if (!slot) {
            slot = std::move(connection);
            return true;
        }
    }
    return false;
}

void ClientSockets::ShutdownAll() const {
    for (const UniqueFd& slot : slots) {
        if (slot) ::shutdown(slot.get(), SHUT_RDWR);
    }
}

void ClientSockets::CloseAll() {
    for (UniqueFd& slot : slots) slot.reset();
}
