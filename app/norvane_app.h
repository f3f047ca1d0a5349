#pragma once

#include "command_line.h"

// The program with its window: the main window runs until it is closed, then everything is
// torn down (the bridge server stopped, the link released) and the program ends.
class CNorvaneApp {
  public:
    // argc and argv go to the toolkit; options are the parsed command line. Returns the
    // process's exit status.
    [[nodiscard]] int InitInstance(int& argc, char** argv, const StartupOptions& options);
};
