#include "command_reader.h"

#include <algorithm>

#include "wire_protocol.h"

namespace {

constexpr std::uint8_t OP_LCD_PRINT = 17;
constexpr std::size_t LCD_PRINT_TEXT_START = 4;

// Packet lengths of the main group by opcode; 0 marks LCDPrint (ends at its NUL) and 2 also
// serves the opcodes no command uses.
constexpr std::size_t MainLength(std::uint8_t opcode) {
    switch (opcode) {
        case 0x00:
        case 0x01:
        case 0x02:
        case 0x10:
        case 0x16:
            return 3;
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
            return 4;
        case 0x13:
        case 0x1B:
            return 5;
        case 0x05:
        case 0x12:
        case 0x14:
        case 0x15:
        case 0x1D:
            return 6;
        case OP_LCD_PRINT:
            return 0;
        default:
            return 2;
    }
}

constexpr std::size_t ServoLength(std::uint8_t opcode) {
    switch (opcode) {
        case 0x00:
        case 0x01:
        case 0x04:
            return 3;
        case 0x02:
        case 0x03:
            return 4;
        default:
            return 2;
    }
}

}  // namespace

std::size_t CommandLength(std::span<const std::uint8_t> start) {
    if (start.empty()) return 0;
    if (start[0] != GROUP_MAIN && start[0] != GROUP_SERVO) return 1;
    if (start.size() < 2) return 0;
    const std::size_t known = start[0] == GROUP_MAIN ? MainLength(start[1]) : ServoLength(start[1]);
    if (known != 0) return start.size() >= known ? known : 0;
    // LCDPrint: column, row, then the text up to and including its NUL.
    const std::size_t searched = std::min(start.size(), LONGEST_COMMAND);
    for (std::size_t i = LCD_PRINT_TEXT_START; i < searched; ++i) {
        if (start[i] == 0) return i + 1;
    }
    return start.size() >= LONGEST_COMMAND ? LONGEST_COMMAND : 0;
}

void CommandReader::TakeBytes(std::span<const std::uint8_t> bytes, const PacketHandler& onPacket) {
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    std::size_t used = 0;
    for (;;) {
        const std::span<const std::uint8_t> rest = std::span(pending).subspan(used);
        const std::size_t length = CommandLength(rest);
        if (length == 0) break;
        onPacket(rest.first(length));
        used += length;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
}
