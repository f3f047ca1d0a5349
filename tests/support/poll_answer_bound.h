#pragma once

#include <chrono>

// true when this program is a Windows build running under Wine, where every socket call goes
// through the Wine server and costs far more than on Windows itself.
[[nodiscard]] bool RunningUnderWine();

// The bound a test puts on the wait for a poll's answer (or on a run of polls) whose bound on
// Linux and Windows is `native`: `native` there, larger under Wine.
[[nodiscard]] std::chrono::milliseconds PollAnswerBound(std::chrono::milliseconds native);
