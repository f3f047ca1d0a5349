#pragma once

#include <cstring>
#include <vector>

#include "socket_address.h"

// Copies a resolver's list (addrinfo on POSIX, ADDRINFOW on Windows: the same fields) so that
// the list can be freed at once.
template <typename Entry>
void CopyAddressList(const Entry* list, std::vector<StreamAddress>& into) {
    for (const Entry* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        StreamAddress& address = into.emplace_back();
        address.family = entry->ai_family;
        address.type = entry->ai_socktype;
        address.protocol = entry->ai_protocol;
        address.length = static_cast<SocketAddressLength>(entry->ai_addrlen);
        std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
    }
}
