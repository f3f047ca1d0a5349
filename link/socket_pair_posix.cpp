/*
 * Makes two connected local sockets, leaving both arguments untouched when the system call fails.
 */
#include <sys/socket.h>

#include <cerrno>

#include "socket_pair.h"

int MakeSocketPair(UniqueSocket& first, UniqueSocket& second) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
    first.reset(ends[0]);
    second.reset(ends[1]);
    return 0;
}
