/*
 * Builds the command for one of our programs by putting the words of NORVANE_TEST_LAUNCHER, fixed
 * at build time, before the program and its arguments; an empty launcher adds nothing.
 */
#include "own_program.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

std::vector<std::string> OwnProgramCommand(const std::string& program,
                                           std::vector<std::string> arguments) {
    std::vector<std::string> command;
    // The emulator, then any options of its own, separated by spaces.
    const std::string_view launcher = NORVANE_TEST_LAUNCHER;
    std::size_t start = 0;
    while (start < launcher.size()) {
        // After the last word find gives npos, which min cuts to the length. For "a  b" the words
        // are "a" and "b"; the empty piece between the spaces is skipped.
        const std::size_t end = std::min(launcher.find(' ', start), launcher.size());
        if (end > start) command.emplace_back(launcher.substr(start, end - start));
        start = end + 1;
    }
    command.push_back(program);
    for (std::string& argument : arguments) command.push_back(std::move(argument));
    return command;
}

bool RunsUnderEmulator() {
    return !std::string_view(NORVANE_TEST_LAUNCHER).empty();
}
