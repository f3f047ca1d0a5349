#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "socket_handle.h"

// The editor's open connections, one per slot. The owner serialises access.
class ClientSockets {
  public:
    static constexpr std::size_t SLOT_COUNT = 30;

    // Puts the connection into the lowest free slot and returns that slot. When every slot is
    // taken the connection is closed at once (the editor then sees it end instead of waiting
    // forever) and none is returned.
    std::optional<std::size_t> Take(UniqueSocket connection);
    void Free(std::size_t slot) { slots[slot].reset(); }
    [[nodiscard]] SocketHandle Get(std::size_t slot) const { return slots[slot].get(); }
    [[nodiscard]] bool IsOpen(std::size_t slot) const { return slots[slot].valid(); }
    // Ends every connection's traffic without closing it, so that a thread blocked in a send
    // to one of them returns; the descriptors stay owned until CloseAll.
    void ShutdownAll() const;
    void CloseAll();

  private:
    std::array<UniqueSocket, SLOT_COUNT> slots;
};
