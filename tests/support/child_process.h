#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.h"

// A program a test starts (the bridge itself, a bus daemon, a BlueZ stand-in), with its output
// read through a pipe. It inherits our environment and starts with no signals blocked and the
// requests to stop and SIGPIPE at their defaults, as a shell in a terminal would start it,
// whatever the test runner ignores.
class ChildProcess {
  public:
    // Where the program's standard error goes.
    enum class ErrorStream {
        Inherited,  // to ours
        Merged,     // into Output(), in the order written
        Separate,   // into Errors()
    };

    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is looked up on PATH unless it holds a slash.
    [[nodiscard]] bool Start(const std::vector<std::string>& argv,
                             ErrorStream errorStream = ErrorStream::Inherited);

    // Reads until `text` has appeared in the output after `from` (or the bound passes, or the
    // output ends); the position just after it, or none.
    std::optional<std::size_t> WaitForOutput(
        const std::string& text, std::size_t from = 0,
        std::chrono::milliseconds bound = std::chrono::seconds(10));

    // Waits for the next line (after those already taken) that starts with prefix; lines
    // skipped on the way are taken too. false when none came within the time or the output
    // ended. The whole line lands in line when given.
    [[nodiscard]] bool WaitForLine(std::string_view prefix, std::chrono::milliseconds within,
                                   std::string* line = nullptr);

    void Signal(int signalNumber) const;
    // Stops reading the program's standard output, as `| head -n 1` does once it has its line:
    // the program's next write to it fails.
    void CloseOutput() { outputPipe_.reset(); }

    // Reads the output to its end, then reaps the program. The exit status, or none when the
    // program has not ended within the bound or was killed.
    std::optional<int> WaitForExit(std::chrono::milliseconds bound = std::chrono::seconds(10));

    // Asks the program to end (SIGTERM), kills it if it has not within a few seconds, reaps it.
    void Stop();

    // Everything read so far (after WaitForExit: everything the program wrote).
    [[nodiscard]] const std::string& Output() const { return output_; }
    // The same for standard error, when it was kept separate.
    [[nodiscard]] const std::string& Errors() const { return errors_; }

  private:
    // Reads what has arrived on either pipe, waiting until the deadline; false when nothing
    // came by then or both pipes have ended.
    [[nodiscard]] bool ReadMore(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    UniqueFd pidFd_;
    UniqueFd outputPipe_;
    UniqueFd errorPipe_;
    std::string output_;
    std::string errors_;
    std::size_t nextLine_ = 0;  // where the first line not yet taken by WaitForLine starts
};
