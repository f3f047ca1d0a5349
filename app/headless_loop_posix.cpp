#include <poll.h>

#include <array>
#include <cerrno>
#include <optional>

#include "headless_loop.h"
#include "stop_signals.h"
#include "system_error_text.h"
#include "wake_up_event.h"

struct HeadlessLoop::Platform {
    StopSignals signals;
    WakeUpEvent wakeUp;
    std::optional<std::chrono::steady_clock::time_point> retryAt;
};

HeadlessLoop::HeadlessLoop() : platform(std::make_unique<Platform>()) {}
HeadlessLoop::~HeadlessLoop() = default;

bool HeadlessLoop::Create() {
    if (!platform->signals.Create()) {
        problem = "Cannot catch SIGINT, SIGTERM and SIGHUP: " + platform->signals.problem;
        return false;
    }
    if (!platform->wakeUp.Create()) {
        problem = "Cannot start: " + SystemErrorText(platform->wakeUp.error());
        return false;
    }
    return true;
}

void HeadlessLoop::Wake() {
    platform->wakeUp.Signal();
}

void HeadlessLoop::ArmRetry(std::chrono::milliseconds delay) {
    platform->retryAt = std::chrono::steady_clock::now() + delay;
}

void HeadlessLoop::DisarmRetry() {
    platform->retryAt.reset();
}

std::string HeadlessLoop::Run(const Handlers& handlers) {
    while (true) {
        int timeoutMs = -1;
        if (platform->retryAt) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *platform->retryAt - std::chrono::steady_clock::now());
            timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        std::array<pollfd, 2> waitSet{{
            {platform->signals.fd(), POLLIN, 0},
            {platform->wakeUp.fd(), POLLIN, 0},
        }};
        if (::poll(waitSet.data(), waitSet.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            return SystemErrorText(errno);
        }
        if (waitSet[0].revents != 0 && platform->signals.Take() != 0) return {};
        if (waitSet[1].revents != 0) {
            platform->wakeUp.Drain();
            handlers.woken();
        }
        if (platform->retryAt && std::chrono::steady_clock::now() >= *platform->retryAt) {
            platform->retryAt.reset();
            handlers.retryDue();
        }
    }
}
