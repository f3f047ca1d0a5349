#pragma once

// winsock2.h before the Bluetooth headers, which rely on its types.
#include <winsock2.h>
#include <ws2bth.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "rfcomm.h"

// The robot's serial port service at this address (12:34:56:78:9A:BC is 0x123456789ABC), with
// the channel left to the system: it finds it from the service class.
[[nodiscard]] SOCKADDR_BTH RfcommTarget(std::uint64_t address);

// The sentence for a socket-layer code from making or connecting a Bluetooth socket ("" when
// the system's own text is the best there is).
[[nodiscard]] std::string RfcommFailureSentence(int code);
