#pragma once

#include <cstdint>
#include <span>
#include <string>

// The address of the help page below, for the log and for refusals:
// "http://127.0.0.1:PORT/scratch3/".
[[nodiscard]] std::string Scratch3HelpAddress(std::uint16_t port);

// What the log says at start about the Scratch 3 editors: where the help page is, and the
// editors' origins added to the built-in ones, if any. Whole lines, each ending in "\r\n".
[[nodiscard]] std::string Scratch3StartLines(std::uint16_t port,
                                             std::span<const std::string> addedOrigins);

// The page at /scratch3/ that tells a teacher how to get the robot's blocks into a Scratch 3
// editor, and whether Norvane has a robot right now. `addedOrigins` are the editor origins added
// on the command line, shown beside the built-in ones.
[[nodiscard]] std::string Scratch3HelpPage(std::uint16_t port, bool robotConnected,
                                           std::span<const std::string> addedOrigins);
