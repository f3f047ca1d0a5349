// The program's events on POSIX: an eventfd to wake a waiting thread, a signalfd for the
// requests to stop.

#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "stop_signals_posix.h"
#include "system_error_text.h"
#include "wake_up_event.h"

struct WakeUpEvent::Ends {
    UniqueFd event;
};

WakeUpEvent::WakeUpEvent() = default;
WakeUpEvent::~WakeUpEvent() = default;

bool WakeUpEvent::Create() {
    auto made = std::make_unique<Ends>();
    made->event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!made->event) {
        error_ = errno;
        return false;
    }
    error_ = 0;
    ends = std::move(made);
    return true;
}

void WakeUpEvent::Signal() {
    if (!ends) return;
    const std::uint64_t one = 1;
    // A full counter is still readable, which is all that matters here.
    [[maybe_unused]] ssize_t written = ::write(ends->event.get(), &one, sizeof one);
}

void WakeUpEvent::Drain() {
    if (!ends) return;
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t taken = ::read(ends->event.get(), &count, sizeof count);
}

SocketHandle WakeUpEvent::fd() const {
    return ends ? ends->event.get() : INVALID_SOCKET_HANDLE;
}

bool StopSignals::Create(DescriptorMaker make) {
    sigset_t set;
    sigemptyset(&set);
    // SIGHUP: the terminal the program runs in was closed. A signal the program was started
    // with ignored stays so (SIGHUP under nohup, SIGINT for a job a script put in the
    // background): blocked, it would reach the descriptor all the same.
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaddset(&set, signalNumber);
    }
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
    if (::read(signals.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}
