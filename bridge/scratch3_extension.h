#pragma once

#include <string_view>

// The Scratch 3 extension that Norvane serves to TurboWarp and PenguinMod, written at build time
// from the same block catalogue as the Scratch 2 template. It names the port it talks to, and
// only the server knows which one it listens on: the text is SCRATCH3_EXTENSION_HEAD, the port
// in decimal, then SCRATCH3_EXTENSION_TAIL.
extern const std::string_view SCRATCH3_EXTENSION_HEAD;
extern const std::string_view SCRATCH3_EXTENSION_TAIL;

// What the extension's robot problem reporter says, by its name in robot_blocks.py
// (SCRATCH3_PROBLEMS), for the help page to quote: "{norvane}" stands for Norvane's address and
// "{help}" for the help page's. Empty for a name that has no text.
[[nodiscard]] std::string_view Scratch3ProblemText(std::string_view name);
