#pragma once

// The system's socket calls and address types on every platform. Address lengths are
// socklen_t on POSIX and int on Windows: SocketAddressLength is whichever the platform takes.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketAddressLength = int;
#else
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
using SocketAddressLength = socklen_t;
#endif
