#pragma once

#include "socket_handle.h"

// Two connected stream sockets in this process: what one end sends, the other reads. For
// robots that live in the program (the virtual buggy) and for waking a thread that waits on
// sockets. Blocking; 0, or the system's code when the pair could not be made. On Windows the
// caller keeps a SocketLayer alive for as long as the sockets live.
[[nodiscard]] int MakeSocketPair(UniqueSocket& first, UniqueSocket& second);
