#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char** environ;

namespace {

int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool ChildProcess::Start(const std::vector<std::string>& argv) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    UniqueFd readEnd{ends[0]};
    UniqueFd writeEnd{ends[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int r = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) return false;

    pid_ = pid;
    pidFd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    output_ = std::move(readEnd);
    return pidFd_.valid();
}

bool ChildProcess::ReadMore(std::chrono::steady_clock::time_point deadline) {
    pollfd pfd{output_.get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&pfd, 1, MillisecondsUntil(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t got = ::read(output_.get(), chunk, sizeof chunk);
    if (got <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
    return true;
}

bool ChildProcess::WaitForLine(std::string_view prefix, std::chrono::milliseconds within,
                               std::string* line) {
    if (!output_) return false;
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        while (taken_ < lines_.size()) {
            const std::string& candidate = lines_[taken_++];
            if (candidate.rfind(prefix, 0) == 0) {
                if (line != nullptr) *line = candidate;
                return true;
            }
        }
        if (!ReadMore(deadline)) return false;
    }
}

void ChildProcess::Stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    pollfd pfd{pidFd_.get(), POLLIN, 0};
    if (::poll(&pfd, 1, 5000) <= 0) ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    pidFd_.reset();
    output_.reset();
}
