#pragma once

#include <map>
#include <optional>
#include <string>

#include "output_log.h"

// An environment holding just these variables, for the log file's place on either platform.
inline EnvironmentReader EnvironmentOf(const std::map<std::string, std::string>& variables) {
    return [&variables](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}
