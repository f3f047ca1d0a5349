#pragma once

#include "socket_handle.h"

// What the loopback helpers need of each platform beyond the calls both share.

// A fresh IPv4 TCP socket, not inherited by the programs a test starts; invalid on failure.
[[nodiscard]] UniqueSocket NewTcpSocket();
