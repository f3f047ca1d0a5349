#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// A folder of a test's own under /tmp (short enough for a socket's path), removed with all it
// holds.
class ScratchFolder {
  public:
    ScratchFolder() {
        char name[] = "/tmp/norvane-test-XXXXXX";
        if (::mkdtemp(name) != nullptr) path = name;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string path;  // empty when it could not be made
};
