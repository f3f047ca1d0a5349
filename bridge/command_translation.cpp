#include <cstddef>

#include "http_packet.h"
#include "number_reading.h"

namespace {

void PutLe16(std::span<std::uint8_t> out, std::int32_t value) {
    const auto word = static_cast<std::uint16_t>(value);
    out[0] = static_cast<std::uint8_t>(word & 0xFF);
    out[1] = static_cast<std::uint8_t>(word >> 8);
}

int NoPacket(std::span<std::uint8_t> out) {
    if (!out.empty()) out[0] = 0;
    return 0;
}

}  // namespace

const CommandEntry* HTTPPacket::FindCommand() const {
    return segments.empty() ? nullptr : ::FindCommand(segments.front());
}

int HTTPPacket::BuildPacket(std::span<std::uint8_t> out) const {
    const CommandEntry* command = FindCommand();
    return command ? BuildPacket(out, *command) : NoPacket(out);
}

int HTTPPacket::BuildPacket(std::span<std::uint8_t> out, const CommandEntry& command) const {
    // A command with k arguments reads the last k segments. When the path is shorter, the
    // arguments in front of the first segment read as 0; nothing outside the path is read.
    const std::size_t count = command.argumentCount;
    const auto segmentFor = [&](std::size_t argument) -> std::string_view {
        const std::size_t fromEnd = count - argument;  // 1 for the last segment
        return fromEnd <= segments.size() ? std::string_view{segments[segments.size() - fromEnd]}
                                          : std::string_view{};
    };

    // The decoded text is never longer than its segment, so this bounds every write below.
    std::size_t needed = FixedPacketLength(command);
    for (std::size_t i = 0; i < count; ++i)
        if (command.arguments[i] == ArgumentKind::Text) needed += segmentFor(i).size() + 1;
    if (out.size() < needed) return NoPacket(out);

    out[0] = command.group;
    out[1] = command.opcode;
    std::size_t position = 2;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view segment = segmentFor(i);
        switch (command.arguments[i]) {
            case ArgumentKind::Byte:
                out[position] = static_cast<std::uint8_t>(ReadSegmentNumber(segment));
                position += 1;
                break;
            case ArgumentKind::Word:
                PutLe16(out.subspan(position), ReadSegmentNumber(segment));
                position += 2;
                break;
            case ArgumentKind::Text:
                position += static_cast<std::size_t>(PercentDecode(out.subspan(position), segment));
                break;
        }
    }
    return static_cast<int>(position);
}
