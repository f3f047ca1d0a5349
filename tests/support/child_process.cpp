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

bool MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    return true;
}

// Appends what one ready pipe holds; closes the pipe when it has ended.
bool ReadInto(UniqueFd& pipe, std::string& text) {
    char chunk[4096];
    const ssize_t got = ::read(pipe.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) {
        pipe.reset();
        return false;
    }
    text.append(chunk, static_cast<std::size_t>(got));
    return true;
}

}  // namespace

bool ChildProcess::Start(const std::vector<std::string>& argv, ErrorStream errorStream) {
    if (argv.empty()) return false;
    UniqueFd outputWriteEnd;
    UniqueFd errorWriteEnd;
    if (!MakePipe(outputPipe_, outputWriteEnd)) return false;
    if (errorStream == ErrorStream::Separate && !MakePipe(errorPipe_, errorWriteEnd)) return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outputWriteEnd.get(), STDOUT_FILENO);
    switch (errorStream) {
        case ErrorStream::Inherited:
            break;
        case ErrorStream::Merged:
            posix_spawn_file_actions_adddup2(&actions, outputWriteEnd.get(), STDERR_FILENO);
            break;
        case ErrorStream::Separate:
            posix_spawn_file_actions_adddup2(&actions, errorWriteEnd.get(), STDERR_FILENO);
            break;
    }
    // The test runner may block or ignore signals; the program must start as a shell would
    // start it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, signalNumber);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int result = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) return false;

    pid_ = pid;
    pidFd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return pidFd_.valid();
}

bool ChildProcess::ReadMore(std::chrono::steady_clock::time_point deadline) {
    pollfd entries[2];
    UniqueFd* pipes[2];
    std::string* texts[2];
    nfds_t count = 0;
    if (outputPipe_) {
        entries[count] = {outputPipe_.get(), POLLIN, 0};
        pipes[count] = &outputPipe_;
        texts[count++] = &output_;
    }
    if (errorPipe_) {
        entries[count] = {errorPipe_.get(), POLLIN, 0};
        pipes[count] = &errorPipe_;
        texts[count++] = &errors_;
    }
    if (count == 0) return false;
    int ready = 0;
    do {
        ready = ::poll(entries, count, MillisecondsUntil(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    for (nfds_t i = 0; i < count; ++i) {
        if (entries[i].revents != 0) (void)ReadInto(*pipes[i], *texts[i]);
    }
    return outputPipe_.valid() || errorPipe_.valid();
}

std::optional<std::size_t> ChildProcess::WaitForOutput(const std::string& text, std::size_t from,
                                                       std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        if (const std::size_t at = output_.find(text, from); at != std::string::npos) {
            return at + text.size();
        }
        if (!outputPipe_ || !ReadMore(deadline)) return std::nullopt;
    }
}

bool ChildProcess::WaitForLine(std::string_view prefix, std::chrono::milliseconds within,
                               std::string* line) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (true) {
        for (std::size_t end; (end = output_.find('\n', nextLine_)) != std::string::npos;) {
            const std::string_view candidate(output_.data() + nextLine_, end - nextLine_);
            nextLine_ = end + 1;
            if (candidate.starts_with(prefix)) {
                if (line != nullptr) *line = candidate;
                return true;
            }
        }
        if (!outputPipe_ || !ReadMore(deadline)) return false;
    }
}

void ChildProcess::Signal(int signalNumber) const {
    if (pid_ > 0) ::kill(pid_, signalNumber);
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds bound) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The output ends when the program does (it holds the pipes' only write ends).
    while (ReadMore(deadline)) {
    }
    pollfd entry{pidFd_.get(), POLLIN, 0};
    if (::poll(&entry, 1, MillisecondsUntil(deadline)) <= 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    pidFd_.reset();
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

void ChildProcess::Stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        pollfd entry{pidFd_.get(), POLLIN, 0};
        if (::poll(&entry, 1, 5000) <= 0) ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    pidFd_.reset();
    outputPipe_.reset();
    errorPipe_.reset();
}
