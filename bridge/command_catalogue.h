#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "wire_protocol.h"

// The editor commands the robot understands: the name that is the first path segment, the
// group and opcode that go in bytes 0 and 1 of the packet, how the command's arguments are
// encoded, and what the server does with the command beyond writing its packet. Arguments are
// taken from the last segments of the path, in this order.

enum class ArgumentKind : std::uint8_t {
    Byte,  // low 8 bits of the number
    Word,  // low 16 bits of the number, low byte first
    Text,  // percent-decoded text up to its first NUL, then a NUL; always the last argument
};

enum class CommandRole : std::uint8_t {
    Plain,   // answered as soon as its packet is written
    Motion,  // acknowledged by the robot once the move is done, and answered then
    Note,    // answered once the note has sounded; its last argument is the length in ms
    Wheels,  // sets both wheels' speeds, which hold until the next one
    Policy,  // never reaches the robot: answered with the cross-domain policy
};

inline constexpr std::size_t MAX_COMMAND_ARGUMENTS = 4;

struct CommandEntry {
    std::string_view name;
    std::uint8_t group = GROUP_MAIN;
    std::uint8_t opcode = 0;
    CommandRole role = CommandRole::Plain;
    std::uint8_t argumentCount = 0;
    std::array<ArgumentKind, MAX_COMMAND_ARGUMENTS> arguments{};
};

[[nodiscard]] constexpr CommandEntry Command(std::string_view name, std::uint8_t opcode,
                                             std::initializer_list<ArgumentKind> arguments,
                                             CommandRole role = CommandRole::Plain) {
    CommandEntry entry{name, GROUP_MAIN, opcode, role, static_cast<std::uint8_t>(arguments.size()),
                       {}};
    std::copy(arguments.begin(), arguments.end(), entry.arguments.begin());
    return entry;
}

template <std::size_t N>
[[nodiscard]] constexpr std::array<CommandEntry, N> InGroup(std::uint8_t group,
                                                            std::array<CommandEntry, N> entries) {
    for (CommandEntry& entry : entries) entry.group = group;
    return entries;
}

namespace command_layout {
inline constexpr ArgumentKind B = ArgumentKind::Byte;
inline constexpr ArgumentKind W = ArgumentKind::Word;
inline constexpr ArgumentKind T = ArgumentKind::Text;
}  // namespace command_layout

// One immutable copy for the whole program; a packet only ever reads it.
inline constexpr std::array MAIN_COMMAND_TABLE = InGroup(
    GROUP_MAIN,
    std::array{
        Command("crossdomain.xml", 0xFF, {}, CommandRole::Policy),
        Command("LEDWrite", 0x00, {command_layout::B}),
        Command("LEDOn", 0x01, {command_layout::B}),
        Command("LEDOff", 0x02, {command_layout::B}),
        Command("PlayNote", 0x1D, {command_layout::W, command_layout::W}, CommandRole::Note),
        Command("SetMotors", 0x05, {command_layout::W, command_layout::W}, CommandRole::Wheels),
        Command("SetLogoSpeed", 0x0D, {}),
        Command("Forwards", 0x09, {command_layout::W}, CommandRole::Motion),
        Command("Backwards", 0x0A, {command_layout::W}, CommandRole::Motion),
        Command("Left", 0x0B, {command_layout::W}, CommandRole::Motion),
        Command("Right", 0x0C, {command_layout::W}, CommandRole::Motion),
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
    });

inline constexpr std::array SERVO_COMMAND_TABLE =
    InGroup(GROUP_SERVO, std::array{
                             Command("ServoEnable", 0x00, {command_layout::B}),
                             Command("ServoDisable", 0x01, {command_layout::B}),
                             Command("ServoSetPos", 0x02, {command_layout::B, command_layout::B}),
                             Command("ServoAutoMove", 0x03, {command_layout::B, command_layout::B}),
                             Command("ServoMoveSpeed", 0x04, {command_layout::B}),
                         });

using CommandTable = std::span<const CommandEntry>;

// The entry whose name equals `name` exactly (bytewise, case-sensitive), the main group's
// first; none when no command has that name.
[[nodiscard]] constexpr const CommandEntry* FindCommand(std::string_view name) {
    for (const CommandEntry& entry : MAIN_COMMAND_TABLE)
        if (entry.name == name) return &entry;
    for (const CommandEntry& entry : SERVO_COMMAND_TABLE)
        if (entry.name == name) return &entry;
    return nullptr;
}

// The one command that has `role`; a role that several commands share, or none, does not
// compile.
[[nodiscard]] consteval const CommandEntry& CommandWithRole(CommandRole role) {
    const CommandEntry* found = nullptr;
    for (const CommandEntry& entry : MAIN_COMMAND_TABLE)
        if (entry.role == role) found = found ? nullptr : &entry;
    return *found;
}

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

// Where argument `argument` of `entry` starts in its packet.
[[nodiscard]] constexpr std::size_t ArgumentOffset(const CommandEntry& entry,
                                                   std::size_t argument) {
    CommandEntry before = entry;
    before.argumentCount = static_cast<std::uint8_t>(argument);
    return FixedPacketLength(before);
}

// The robot tells commands apart by group and opcode, the editor by name, and the packet
// layout relies on a text argument coming last: all three are pinned here.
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

// SetMotors 0 0: what the stop sign, a silent editor and letting the robot go have to mean for
// a moving robot.
inline constexpr auto MOTOR_STOP = [] {
    constexpr const CommandEntry& wheels = CommandWithRole(CommandRole::Wheels);
    std::array<std::uint8_t, FixedPacketLength(wheels)> packet{};
    packet[0] = wheels.group;
    packet[1] = wheels.opcode;
    return packet;
}();
