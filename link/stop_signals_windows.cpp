/*
 * Turns console events into a wake-up for the main loop. The handler runs on another thread, so it
 * shares only two atomics with StopSignals.
 */
#include <windows.h>

#include <atomic>
#include <csignal>

#include "stop_signals_windows.h"
#include "system_error_text.h"

namespace {

// The console calls the handler on a thread of its own; it finds the event through these.
std::atomic<WakeUpEvent*> activeEvent{nullptr};
// Holds one signal: a later event replaces one not yet taken.
std::atomic<int> pendingSignal{0};

BOOL WINAPI OnConsoleEvent(DWORD type) {
    // Stored before the wake-up, so the woken loop finds it.
    pendingSignal.store(type == CTRL_C_EVENT ? SIGINT : SIGTERM);
    if (WakeUpEvent* event = activeEvent.load(); event != nullptr) event->Signal();
    return TRUE;
}

}  // namespace

bool StopSignals::Create() {
    if (!event.Create()) {
        problem = SystemErrorText(event.error());
        return false;
    }
    // Set before the handler is installed, so the first event already has something to wake.
    activeEvent.store(&event);
    if (::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE) == FALSE) {
        problem = SystemErrorText(static_cast<int>(::GetLastError()));
        activeEvent.store(nullptr);
        return false;
    }
    installed = true;
    return true;
}

StopSignals::~StopSignals() {
    if (!installed) return;
    ::SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    activeEvent.store(nullptr);
}

int StopSignals::Take() {
    // Drained before the exchange, so an event arriving in between can cause an extra wake-up but
    // is not lost.
    event.Drain();
    return pendingSignal.exchange(0);
}
