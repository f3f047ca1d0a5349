#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

// The editor commands the robot understands: the name that is the first path segment, the
// opcode that goes in byte 1 of the packet, and how the command's arguments are encoded.
// Arguments are taken from the last segments of the path, in this order.

enum class ArgumentKind : std::uint8_t {
    Byte,  // low 8 bits of the number
    Word,  // low 16 bits of the number, low byte first
    Text,  // percent-decoded text up to its first NUL, then a NUL; always the last argument
};

inline constexpr std::size_t MAX_COMMAND_ARGUMENTS = 4;

struct CommandEntry {
    std::string_view name;
    std::uint8_t opcode = 0;
    std::uint8_t argumentCount = 0;
    std::array<ArgumentKind, MAX_COMMAND_ARGUMENTS> arguments{};
};

[[nodiscard]] constexpr CommandEntry Command(std::string_view name, std::uint8_t opcode,
                                             std::initializer_list<ArgumentKind> arguments) {
    CommandEntry entry{name, opcode, static_cast<std::uint8_t>(arguments.size()), {}};
    std::copy(arguments.begin(), arguments.end(), entry.arguments.begin());
    return entry;
}

namespace command_layout {
inline constexpr ArgumentKind B = ArgumentKind::Byte;
inline constexpr ArgumentKind W = ArgumentKind::Word;
inline constexpr ArgumentKind T = ArgumentKind::Text;
}  // namespace command_layout

// One immutable copy for the whole program; a packet only ever reads it.
inline constexpr std::array MAIN_COMMAND_TABLE{
    Command("crossdomain.xml", 0xFF, {}),
    Command("LEDWrite", 0x00, {command_layout::B}),
    Command("LEDOn", 0x01, {command_layout::B}),
    Command("LEDOff", 0x02, {command_layout::B}),
    Command("PlayNote", 0x1D, {command_layout::W, command_layout::W}),
    Command("SetMotors", 0x05, {command_layout::W, command_layout::W}),
    Command("SetLogoSpeed", 0x0D, {}),
    Command("Forwards", 0x09, {command_layout::W}),
    Command("Backwards", 0x0A, {command_layout::W}),
    Command("Left", 0x0B, {command_layout::W}),
    Command("Right", 0x0C, {command_layout::W}),
    Command("LCDClear", 0x10, {command_layout::B}),
    Command("LCDPrint", 0x11, {command_layout::B, command_layout::B, command_layout::T}),
    Command("LCDNumber", 0x12, {command_layout::B, command_layout::B, command_layout::W}),
    Command("LCDPixel", 0x13, {command_layout::B, command_layout::B, command_layout::B}),
    Command("LCDLine", 0x14,
            {command_layout::B, command_layout::B, command_layout::B, command_layout::B}),
    Command("LCDRect", 0x15,
            {command_layout::B, command_layout::B, command_layout::B, command_layout::B}),
    Command("LCDBacklight", 0x16, {command_layout::B}),
    Command("LCDOptions", 0x1B, {command_layout::B, command_layout::B, command_layout::B}),
};

inline constexpr std::array SERVO_COMMAND_TABLE{
    Command("ServoEnable", 0x00, {command_layout::B}),
    Command("ServoDisable", 0x01, {command_layout::B}),
    Command("ServoSetPos", 0x02, {command_layout::B, command_layout::B}),
    Command("ServoAutoMove", 0x03, {command_layout::B, command_layout::B}),
    Command("ServoMoveSpeed", 0x04, {command_layout::B}),
};

using CommandTable = std::span<const CommandEntry>;

// The entry whose name equals `name` exactly (bytewise, case-sensitive).
[[nodiscard]] std::optional<CommandEntry> FindCommandByName(CommandTable table,
                                                            std::string_view name);
// The entry of `opcode` within one group's table.
[[nodiscard]] std::optional<CommandEntry> FindCommandByOpcode(CommandTable table,
                                                              std::uint8_t opcode);

// Bytes of the packet that do not depend on the request: group, opcode and the numeric
// arguments. A Text argument adds its decoded length and a NUL on top of this.
[[nodiscard]] constexpr std::size_t FixedPacketLength(const CommandEntry& entry) {
    std::size_t length = 2;
    for (std::size_t i = 0; i < entry.argumentCount; ++i) {
        switch (entry.arguments[i]) {
            case ArgumentKind::Byte:
                length += 1;
                break;
            case ArgumentKind::Word:
                length += 2;
                break;
            case ArgumentKind::Text:
                break;
        }
    }
    return length;
}

// Encoding looks a command up by its opcode within its group, and the packet layout relies on
// a text argument coming last, so both are pinned here.
[[nodiscard]] constexpr bool OpcodesAreUnique(CommandTable table) {
    for (std::size_t i = 0; i < table.size(); ++i)
        for (std::size_t j = i + 1; j < table.size(); ++j)
            if (table[i].opcode == table[j].opcode || table[i].name == table[j].name) return false;
    return true;
}
[[nodiscard]] constexpr bool TextComesLast(CommandTable table) {
    for (const CommandEntry& entry : table)
        for (std::size_t i = 0; i + 1 < entry.argumentCount; ++i)
            if (entry.arguments[i] == ArgumentKind::Text) return false;
    return true;
}
static_assert(OpcodesAreUnique(MAIN_COMMAND_TABLE) && OpcodesAreUnique(SERVO_COMMAND_TABLE));
static_assert(TextComesLast(MAIN_COMMAND_TABLE) && TextComesLast(SERVO_COMMAND_TABLE));
