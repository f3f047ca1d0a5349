#include "poll_answer_bound.h"

// A POSIX build runs on the system it was built for.
bool RunningUnderWine() {
    return false;
}
