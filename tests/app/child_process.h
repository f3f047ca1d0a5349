#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "unique_fd.h"

// A program started for a test, its standard output and error read through one pipe.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] bool Start(const std::string& program, const std::vector<std::string>& arguments);
    // Reads until `text` has appeared in the output after `from` (or the bound passes, or the
    // output ends); the position just after it, or none.
    std::optional<std::size_t> WaitForOutput(
        const std::string& text, std::size_t from = 0,
        std::chrono::milliseconds bound = std::chrono::seconds(10));
    void Signal(int signalNumber) const;
    // The exit status, or none when the program has not ended within the bound or was killed.
    std::optional<int> WaitForExit(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Everything read so far (after WaitForExit: everything the program wrote).
    [[nodiscard]] const std::string& Output() const { return output; }

  private:
    // Reads what is there, waiting until the deadline; false once the output has ended.
    bool ReadMore(std::chrono::steady_clock::time_point deadline);

    pid_t pid = -1;
    UniqueFd outputPipe;
    std::string output;
};
