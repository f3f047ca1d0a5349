#include "poll_answer_bound.h"

namespace {

// Measured with bench_loopback_round_trip on this project's 2-core build machine, under Wine 8
// beside Linux: a bare loopback server that only answers (blocking, or waiting with WSAPoll as
// the bridge does) already takes 40 to 60 times as long as on Linux for one poll, and with 30
// editors polling at 30 Hz its longest wait was FIXME; the bridge's own figures are the same
// as the bare WSAPoll server's. The soak's longest poll under Wine was 72.6 ms with the machine
// idle and 119 to 363 ms with it loaded, against a few ms on Linux. The editor itself gives up
// on an answer after 500 ms, which a single poll's bound of 100 ms times this stays within.
constexpr int WINE_FACTOR = 5;

}  // namespace

std::chrono::milliseconds PollAnswerBound(std::chrono::milliseconds native) {
    return RunningUnderWine() ? native * WINE_FACTOR : native;
}
