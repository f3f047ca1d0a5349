#include "scratch3_extension.h"

// FIXME: replaced by the generated extension when the branches meet.
extern const std::string_view SCRATCH3_EXTENSION_HEAD = "// norvane test stand-in, port ";
extern const std::string_view SCRATCH3_EXTENSION_TAIL = "\n";
