#include <csignal>

#include "startup.h"
#ifdef NORVANE_WITH_WINDOW
#include <cstdio>

#include "display_check.h"
#endif

namespace {

#ifdef NORVANE_WITH_WINDOW
// Qt ends the process when it cannot reach its display: better the bridge without a window.
bool DisplayReady() {
    if (DisplayAvailable()) return true;
    std::puts("No display is available, so Norvane runs without a window.");
    std::fflush(stdout);
    return false;
}
#else
constexpr WindowCheck DisplayReady = nullptr;  // there is no window to show
#endif

}  // namespace

int main(int argc, char** argv) {
    // A reader of standard output that has gone (`norvane --headless | head -n 1`) makes a write
    // fail, as any failed write does, instead of ending the program with the robot still driving.
    std::signal(SIGPIPE, SIG_IGN);
    return RunNorvane(argc, argv, argv[0], DisplayReady);
}
