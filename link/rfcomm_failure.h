#pragma once

#include <string>

#include "stream_result.h"

class SdBusError;

// Turns the ways an RFCOMM connect can fail into an errno-style code and a sentence that tells
// a teacher what to do. Every sentence ends in "\r\n".

// A failed socket(), connect() or poll() on a Bluetooth socket.
[[nodiscard]] StreamResult FailureFromErrno(int errnum);

// The system bus could not be opened, or BlueZ did not answer a call (result is the negative
// errno that sd-bus gave, error what the bus said).
[[nodiscard]] StreamResult FailureFromBus(int result, const SdBusError& error);

// An error reply from BlueZ to RegisterProfile or ConnectProfile.
[[nodiscard]] StreamResult FailureFromBlueZ(const std::string& name, const std::string& message);

// BlueZ could not find the serial port service on the device (its SDP search failed, or the
// device offers no such profile): a direct RFCOMM connect may still work.
[[nodiscard]] bool BlueZCannotResolveService(const std::string& name, const std::string& message);

// The direct connect to channel 1, tried after BlueZ could not resolve the service, failed
// with errnum too.
[[nodiscard]] StreamResult FailureOfFallback(int errnum);

// The fixed sentences, shared with the transport itself.
inline constexpr char SENTENCE_ROBOT_SILENT[] =
    "The robot did not answer. Switch the robot on, keep it near the computer and try again.\r\n";
inline constexpr char SENTENCE_NOT_KNOWN[] =
    "This computer does not know the robot. Pair it in the Bluetooth settings first, then try "
    "again.\r\n";
inline constexpr char SENTENCE_NO_ADAPTER[] =
    "Bluetooth is not available: this computer has no Bluetooth adapter. Plug one in or turn "
    "Bluetooth on, then try again.\r\n";
inline constexpr char SENTENCE_STALE_CONNECTION[] =
    "The robot is still connected from before. Switch the robot off and on again, then try "
    "again.\r\n";
inline constexpr char SENTENCE_FALLBACK[] =
    "Bluetooth did not find the robot's serial port service; trying RFCOMM channel 1 "
    "directly.\r\n";
inline constexpr char SENTENCE_REFUSED[] =
    "The robot refused the connection. Switch the robot off and on again, then try again.\r\n";
inline constexpr char SENTENCE_NOT_PAIRED[] =
    "The robot is not paired with this computer. Pair it in the Bluetooth settings first, then "
    "try again.\r\n";
inline constexpr char SENTENCE_BLUETOOTH_OFF[] =
    "Bluetooth is switched off on this computer. Turn Bluetooth on and try again.\r\n";
inline constexpr char SENTENCE_NO_BLUETOOTH[] =
    "This computer has no working Bluetooth. Turn Bluetooth on (or plug in a Bluetooth adapter) "
    "and try again.\r\n";
inline constexpr char SENTENCE_STOPPED[] = "The connection attempt was stopped.\r\n";
inline constexpr char SENTENCE_BUSY[] =
    "Bluetooth is still busy with the robot. Wait a few seconds, then try again.\r\n";
