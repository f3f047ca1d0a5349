/*
 * Supplies the fixed texts for Bluetooth connects as inline constants, so the sources that include
 * it share one definition of each. On Windows, RfcommFailureSentence picks among them by
 * socket-layer code, and OpenRfcommStream sets the text for a stopped attempt itself.
 */
#pragma once

// What the log tells a teacher when an RFCOMM connect fails, on every platform: each sentence
// says what to do and ends in "\r\n".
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
// Reports a further attempt, not a final failure, so another sentence may still follow it in the
// log.
inline constexpr char SENTENCE_FALLBACK[] =
    "Bluetooth did not find the robot's serial port service; trying RFCOMM channel 1 "
    "directly.\r\n";
// On Windows this also covers a connect that failed without leaving a code, because ConnectBefore
// then returns WSAECONNREFUSED.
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
// RfcommFailureSentence has no case for SOCKET_STOPPED and would give an empty text.
inline constexpr char SENTENCE_STOPPED[] = "The connection attempt was stopped.\r\n";
inline constexpr char SENTENCE_BUSY[] =
    "Bluetooth is still busy with the robot. Wait a few seconds, then try again.\r\n";
