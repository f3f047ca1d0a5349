#pragma once

// winsock2.h before the Bluetooth headers, which rely on its types.
#include <winsock2.h>
#include <ws2bth.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "winsock_windows.h"

// How long one connect attempt may take. Paging a robot that is switched off costs about 5 s,
// and Windows may page twice (service search, then the RFCOMM channel).
inline constexpr std::chrono::milliseconds RFCOMM_CONNECT_BOUND{20'000};

// The robot's serial port service at this address (12:34:56:78:9A:BC is 0x123456789ABC), with
// the channel left to the system: it finds it from the service class.
[[nodiscard]] SOCKADDR_BTH RfcommTarget(std::uint64_t address);

// An RFCOMM socket with the socket layer that it was made in.
struct RfcommSocket {
    WinsockSession session;  // declared first, so that it outlives the socket
    UniqueSocket socket;     // connected and blocking on success
    int errorCode = 0;       // the socket layer's code on failure (0 on success)
    std::string reason;      // on failure: a plain sentence for the log ending in "\r\n", telling
                             // the user what to do; empty when the system's text says it all
};

// Opens an RFCOMM stream to the robot's serial port service, giving up once bound has passed.
[[nodiscard]] RfcommSocket OpenRfcommSocketWithin(
    std::uint64_t address, std::chrono::milliseconds bound = RFCOMM_CONNECT_BOUND);

// The sentence for a socket-layer code from making or connecting a Bluetooth socket ("" when
// the system's own text is the best there is).
[[nodiscard]] std::string RfcommFailureSentence(int code);
