#pragma once

#include <chrono>

// true when this program is a Windows build running under Wine, where every socket call goes
// through the Wine server and costs far more than on Windows itself.
[[nodiscard]] bool RunningUnderWine();

// true in a build with AddressSanitizer or ThreadSanitizer, whose checks make every request
// cost the server thread many times more.
[[nodiscard]] bool SanitizedBuild();

// The bound a test puts on a wait (a poll's answer, a run of polls, an answer that must come
// soon) whose bound on a plain Linux or Windows build is `native`: `native` there, larger under
// Wine and in the sanitizer builds. One helper for every test, so that no bound is widened for
// one slow build and forgotten for the other.
[[nodiscard]] std::chrono::milliseconds PollAnswerBound(std::chrono::milliseconds native);
