#include "poll_answer_bound.h"

namespace {

// Wine's socket calls each go through its server, and loopback there is far slower than on
// Linux or Windows; the bridge adds nothing to that. Measured with bench_loopback_round_trip on
// the 2-core build machine, shared with other builds (load 1.8 to 5), Wine 8 beside Linux:
// - one connection polling back to back, median: a bare server that only answers 0.5 to 1.1 ms
//   (blocking) and 0.6 to 1.1 ms (waiting with WSAPoll, as the bridge does), the bridge 0.5 to
//   1.1 ms; on Linux 0.017, 0.019 and 0.020 ms: Wine takes 25 to 65 times as long.
// - 30 connections polling at 30 Hz, longest wait: the bare servers 27 to 120 ms, the bridge
//   54 to 144 ms, with the virtual buggy asked for a frame at every poll 90 to 154 ms; on Linux
//   3 to 26 ms.
// The soak's longest poll under Wine was 21 to 196 ms (72.6 ms idle and up to 363 ms loaded in
// earlier runs); BridgeServerTest's 87 polls took up to 1209 ms. Five times the native bound
// keeps a single poll's bound of 100 ms at the 500 ms after which the editor gives up.
constexpr int WINE_FACTOR = 5;
// A sanitizer makes one pass of the server's loop, serving a request of each of 30 editors,
// take up to tens of milliseconds, and a poll that just missed a pass waits for two. Four times
// the bound still catches a server that a robot holds (its write bound is 1 s).
constexpr int SANITIZER_FACTOR = 4;

}  // namespace

bool SanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

std::chrono::milliseconds PollAnswerBound(std::chrono::milliseconds native) {
    if (RunningUnderWine()) native *= WINE_FACTOR;
    if (SanitizedBuild()) native *= SANITIZER_FACTOR;
    return native;
}
