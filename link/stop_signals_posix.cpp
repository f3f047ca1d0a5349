/*
 * Turns SIGINT and SIGTERM into a readable descriptor: Create blocks their normal delivery, and
 * Take reads one waiting signal.
 */
#include "stop_signals_posix.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "system_error_text.h"

bool StopSignals::Create(DescriptorMaker make) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Threads inherit this mask, so call Create before starting others; a thread without it could
    // still be ended by the signal.
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
        problem = SystemErrorText(error);
        return false;
    }
    signals.reset(make(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (signals.valid()) return true;
    problem = SystemErrorText(errno);
    // Blocked with nobody reading them, the signals would be lost and the program would not stop.
    (void)::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
}

int StopSignals::Take() {
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so with no signal waiting the read fails and gives 0.
    if (::read(signals.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}
