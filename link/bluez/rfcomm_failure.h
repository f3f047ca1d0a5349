#pragma once

#include <string>

#include "rfcomm_sentences.h"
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
