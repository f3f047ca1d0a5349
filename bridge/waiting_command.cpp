#include "waiting_command.h"

#include <algorithm>
#include <string>

namespace {

// A note's length is read from its packet as a two-byte argument.
static_assert([] {
    constexpr const CommandEntry& note = CommandWithRole(CommandRole::Note);
    return note.arguments[note.argumentCount - 1u] == ArgumentKind::Word;
}());

// The longest job id the editor gives: it counts its jobs from 1 for each project load.
constexpr std::size_t MAX_JOB_ID_LENGTH = 9;

// The editor puts the job id of a block that waits in front of the command's arguments
// (/Forwards/7/100 is job 7); a request without one has nothing to list.
std::string JobId(const HTTPPacket& request, const CommandEntry& command) {
    const std::size_t count = command.argumentCount;
    // The first segment is the command's name, never a job id.
    if (request.segments.size() < count + 2) return {};
    const std::string& id = request.segments[request.segments.size() - count - 1];
    // Only a number can be an editor's job id, and anything else could spoil the poll answer
    // (a '%' makes the editor drop the rest of it).
    const bool number =
        !id.empty() && id.size() <= MAX_JOB_ID_LENGTH &&
        std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    return number ? id : std::string{};
}

// A note's length, its last argument. Read unsigned: at most 65.535 s, never a negative or
// weeks-long pause.
std::chrono::milliseconds NoteLength(std::span<const std::uint8_t> packet,
                                     const CommandEntry& command) {
    if (command.role != CommandRole::Note) return std::chrono::milliseconds{0};
    const std::size_t at = ArgumentOffset(command, command.argumentCount - 1u);
    return std::chrono::milliseconds(
        static_cast<std::uint16_t>(packet[at] | (packet[at + 1] << 8)));
}

// How the log names a motion's block: the command and its arguments as the robot takes them
// ("Forwards 100"), so a teacher can find it in the project.
std::string BlockName(std::span<const std::uint8_t> packet, const CommandEntry& command) {
    std::string name(command.name);
    for (std::size_t argument = 0; argument < command.argumentCount; ++argument) {
        const std::size_t at = ArgumentOffset(command, argument);
        // Appended piece by piece: GCC 12 at -O2 warns falsely (-Wrestrict) of " " + a string.
        switch (command.arguments[argument]) {
            case ArgumentKind::Byte:
                name.append(" ").append(std::to_string(packet[at]));
                break;
            case ArgumentKind::Word:
                name.append(" ").append(std::to_string(static_cast<std::int16_t>(
                    static_cast<std::uint16_t>(packet[at] | (packet[at + 1] << 8)))));
                break;
            case ArgumentKind::Text:
                break;
        }
    }
    return name;
}

}  // namespace

WaitingRequests::Command CommandToSend(const HTTPPacket& request, const CommandEntry& command,
                                       std::span<const std::uint8_t> packet) {
    WaitingRequests::Command toSend{command.role, packet, JobId(request, command),
                                    NoteLength(packet, command)};
    if (command.role == CommandRole::Motion) toSend.block = BlockName(packet, command);
    return toSend;
}
