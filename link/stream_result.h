#pragma once

#include <string>

#include "socket_handle.h"

// The outcome of opening a stream to a robot, on any transport.
struct StreamResult {
    SocketLayer layer;    // started before the stream was made, released after it closes
    UniqueSocket stream;  // a connected, blocking stream socket on success
    int errorCode = 0;    // the system's code on failure (0 on success)
    std::string reason;   // on failure: a plain sentence for the log ending in "\r\n", telling the
                          // user what to do; empty when the system's text for errorCode says it all
};
