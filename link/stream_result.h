#pragma once

#include <string>

#include "unique_fd.h"

// The outcome of opening a stream to a robot, on any transport.
struct StreamResult {
    UniqueFd stream;     // a connected, blocking stream socket on success
    int errorCode = 0;   // errno-style code on failure (0 on success)
    std::string reason;  // on failure: a plain sentence for the log ending in "\r\n", telling the
                         // user what to do; empty when the system's text for errorCode says it all
};
