#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.h"

// A helper program the tests start (a bus daemon, a fake bluetoothd) with its standard output
// read line by line. It inherits our environment; stderr goes to ours.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] bool Start(const std::vector<std::string>& argv);

    // Waits for the next line (after those already taken) that starts with prefix; lines
    // skipped on the way are taken too. false when none came within the time or the output
    // ended. The whole line lands in line when given.
    [[nodiscard]] bool WaitForLine(std::string_view prefix, std::chrono::milliseconds within,
                                   std::string* line = nullptr);

    // Asks the program to end (SIGTERM), kills it if it has not within a few seconds, reaps it.
    void Stop();

  private:
    [[nodiscard]] bool ReadMore(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    UniqueFd pidFd_;
    UniqueFd output_;
    std::string pending_;  // text after the last complete line
    std::vector<std::string> lines_;
    std::size_t taken_ = 0;
};
