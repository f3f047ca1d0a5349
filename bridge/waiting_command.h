#pragma once

#include <span>

#include "command_catalogue.h"
#include "http_packet.h"
#include "waiting_requests.h"

// The command a request names, as the waits take it: its packet, its role, the editor's job id
// and, for a note, its length. `packet` must stay valid while the result is used.
[[nodiscard]] WaitingRequests::Command CommandToSend(const HTTPPacket& request,
                                                     const CommandEntry& command,
                                                     std::span<const std::uint8_t> packet);
