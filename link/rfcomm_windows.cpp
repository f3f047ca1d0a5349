/*
 * Opens a blocking RFCOMM stream to a robot on Windows, or reports why it could not.
 * OpenRfcommStream starts the socket layer, makes the socket and hands it to ConnectBefore with a
 * deadline and a stop handle. Every failure passes through Failure, which closes the socket and
 * pairs the code with a sentence for the user.
 */
#include "rfcomm_windows.h"

// bthdef.h defines the service class GUIDs only where initguid.h came first.
#include <initguid.h>
//
#include <bthdef.h>

#include "rfcomm_sentences.h"
#include "socket_connect.h"
#include "stop_event.h"

SOCKADDR_BTH RfcommTarget(std::uint64_t address) {
    SOCKADDR_BTH target{};
    target.addressFamily = AF_BTH;
    target.btAddr = address;
    target.serviceClassId = SerialPortServiceClass_UUID;
    // With no port given, the service class above decides the channel, so the two fields belong
    // together.
    target.port = BT_PORT_ANY;
    return target;
}

std::string RfcommFailureSentence(int code) {
    switch (code) {
        case WSAETIMEDOUT:
        case WSAEHOSTDOWN:
            return SENTENCE_ROBOT_SILENT;
        case WSAECONNREFUSED:
            return SENTENCE_REFUSED;
        case WSAEACCES:
            return SENTENCE_NOT_PAIRED;
        case WSAENETDOWN:
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:  // no radio is up that could reach the robot
            return SENTENCE_BLUETOOTH_OFF;
        case WSAEAFNOSUPPORT:
        case WSAEPFNOSUPPORT:
        case WSAEPROTONOSUPPORT:  // a socket layer without the Bluetooth extension
        case WSAESOCKTNOSUPPORT:
            return SENTENCE_NO_BLUETOOTH;
        // The empty text tells the caller to use the system's wording for the code.
        default:
            return "";
    }
}

namespace {

StreamResult Failure(StreamResult result, int code) {
    // Closes the socket while result.layer still keeps the socket layer started.
    result.stream.reset();
    result.errorCode = code;
    result.reason = RfcommFailureSentence(code);
    return result;
}

}  // namespace

StreamResult OpenRfcommStream(std::uint64_t address, COutputLog*, const ConnectBounds& bounds) {
    // The default limit counts from here, so making the socket uses up part of it.
    const auto deadline =
        bounds.deadline.value_or(std::chrono::steady_clock::now() + CONNECT_DEADLINE);
    const StopEvent stop(bounds.stop);
    StreamResult result;  // the socket layer first: WSAStartup 2.2
    if (const int code = result.layer.error(); code != 0) return Failure(std::move(result), code);
    result.stream.reset(::socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM));
    // The code is read before Failure's body runs, so closing a socket there cannot overwrite it.
    if (!result.stream) return Failure(std::move(result), ::WSAGetLastError());
    const SOCKADDR_BTH target = RfcommTarget(address);
    const int code = ConnectBefore(result.stream.get(), reinterpret_cast<const sockaddr*>(&target),
                                   sizeof target, deadline, stop.fd());
    if (code == SOCKET_STOPPED) {
        result = Failure(std::move(result), code);
        // Replaces the empty reason that Failure found for this code.
        result.reason = SENTENCE_STOPPED;
        return result;
    }
    if (code != 0) return Failure(std::move(result), code);
    return result;
}
