#pragma once

#include <unistd.h>

#include "unique_handle.h"

struct FileDescriptorTraits {
    using Handle = int;
    static constexpr int INVALID = -1;
    static void Close(int fd) { ::close(fd); }
};

// Every socket and pipe of the program on POSIX lives in one, so that each is closed once.
using UniqueFd = UniqueHandle<FileDescriptorTraits>;
