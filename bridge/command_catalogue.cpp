#include "command_catalogue.h"

std::optional<CommandEntry> FindCommandByName(CommandTable table, std::string_view name) {
    for (const CommandEntry& entry : table)
        if (entry.name == name) return entry;
    return std::nullopt;
}

std::optional<CommandEntry> FindCommandByOpcode(CommandTable table, std::uint8_t opcode) {
    for (const CommandEntry& entry : table)
        if (entry.opcode == opcode) return entry;
    return std::nullopt;
}
