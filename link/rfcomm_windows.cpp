#include "rfcomm_windows.h"

// bthdef.h defines the service class GUIDs only where initguid.h came first.
#include <initguid.h>
//
#include <bthdef.h>

#include "rfcomm_failure.h"

SOCKADDR_BTH RfcommTarget(std::uint64_t address) {
    SOCKADDR_BTH target{};
    target.addressFamily = AF_BTH;
    target.btAddr = address;
    target.serviceClassId = SerialPortServiceClass_UUID;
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
        default:
            return "";
    }
}

namespace {

void Fail(RfcommSocket& result, int code) {
    result.socket.reset();
    result.errorCode = code;
    result.reason = RfcommFailureSentence(code);
}

}  // namespace

RfcommSocket OpenRfcommSocketWithin(std::uint64_t address, std::chrono::milliseconds bound) {
    RfcommSocket result;
    if (const int code = result.session.error(); code != 0) {
        Fail(result, code);
        return result;
    }
    result.socket.reset(::socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM));
    if (!result.socket) {
        Fail(result, ::WSAGetLastError());
        return result;
    }
    const SOCKADDR_BTH target = RfcommTarget(address);
    if (const int code =
            ConnectWithin(result.socket.get(), reinterpret_cast<const sockaddr*>(&target),
                          static_cast<int>(sizeof target), bound);
        code != 0)
        Fail(result, code);
    return result;
}
