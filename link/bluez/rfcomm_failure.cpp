#include "bluez/rfcomm_failure.h"

#include <cerrno>
#include <string_view>

#include "bluez/bluez_objects.h"
#include "bluez/sd_bus_handle.h"

namespace {

constexpr char SENTENCE_IN_USE[] =
    "Another program is using the Bluetooth serial port (is Norvane open twice?). Close it, then "
    "try again.\r\n";
constexpr char SENTENCE_SERVICE_STUCK[] =
    "The computer's Bluetooth service did not answer. Turn Bluetooth off and on again, then try "
    "again.\r\n";

StreamResult Failure(int errorCode, std::string reason) {
    StreamResult result;
    result.errorCode = errorCode;
    result.reason = std::move(reason);
    return result;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

StreamResult FailureFromErrno(int errnum) {
    switch (errnum) {
        case EHOSTDOWN:
        case ETIMEDOUT:
            return Failure(errnum, SENTENCE_ROBOT_SILENT);
        case ECONNREFUSED:
            return Failure(errnum, SENTENCE_REFUSED);
        case EACCES:
        case EPERM:
            return Failure(errnum, SENTENCE_NOT_PAIRED);
        case ENETDOWN:
        case EHOSTUNREACH:  // no adapter is up that could reach the robot
            return Failure(errnum, SENTENCE_BLUETOOTH_OFF);
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT:
            return Failure(errnum, SENTENCE_NO_BLUETOOTH);
        case EBUSY:
            return Failure(errnum, SENTENCE_BUSY);
        default:
            return Failure(errnum, "");  // the system's own text for the code says it
    }
}

StreamResult FailureFromBus(int result, const SdBusError& error) {
    if (error.has(SD_BUS_ERROR_NO_REPLY) || error.has(SD_BUS_ERROR_TIMEOUT) || result == -ETIMEDOUT)
        return Failure(ETIMEDOUT, SENTENCE_SERVICE_STUCK);
    if (error.isSet()) return FailureFromBlueZ(error.name(), error.message());
    const int code = result < 0 ? -result : EIO;
    return Failure(code, "Bluetooth is not available: " + DescribeBusFailure(result, error) +
                             ". Turn Bluetooth on and try again.\r\n");
}

StreamResult FailureFromBlueZ(const std::string& name, const std::string& message) {
    if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER)
        return Failure(ENETDOWN,
                       "Bluetooth is not available: the Bluetooth service (bluetoothd) is not "
                       "running. Turn Bluetooth on and try again.\r\n");
    if (name == SD_BUS_ERROR_UNKNOWN_OBJECT || name == SD_BUS_ERROR_UNKNOWN_METHOD)
        return Failure(ENODEV, SENTENCE_NOT_KNOWN);  // the device's object is gone
    if (name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT)
        return Failure(ETIMEDOUT, SENTENCE_SERVICE_STUCK);
    if (Contains(message, "page-timeout")) return Failure(EHOSTDOWN, SENTENCE_ROBOT_SILENT);
    if (Contains(message, "br-connection-timeout"))
        return Failure(ETIMEDOUT, SENTENCE_ROBOT_SILENT);
    if (Contains(message, "refused")) return Failure(ECONNREFUSED, SENTENCE_REFUSED);
    if (Contains(message, "key-missing") || name.rfind("org.bluez.Error.Authentication", 0) == 0)
        return Failure(EACCES, SENTENCE_NOT_PAIRED);
    if (Contains(message, "not-powered") || name == "org.bluez.Error.NotReady")
        return Failure(ENETDOWN, SENTENCE_BLUETOOTH_OFF);
    // "canceled" comes when the link from a pairing moments before is still going down: the
    // same attempt a few seconds later goes through.
    if (Contains(message, "busy") || Contains(message, "br-connection-canceled") ||
        name == "org.bluez.Error.InProgress")
        return Failure(EBUSY, SENTENCE_BUSY);
    if (name == "org.bluez.Error.AlreadyConnected")
        return Failure(EALREADY, SENTENCE_STALE_CONNECTION);
    if (name == "org.bluez.Error.NotPermitted") return Failure(EBUSY, SENTENCE_IN_USE);
    return Failure(EIO, "The Bluetooth connection to the robot failed (" +
                            (message.empty() ? name : message) +
                            "). Switch the robot off and on again, then try again.\r\n");
}

bool BlueZCannotResolveService(const std::string& name, const std::string& message) {
    // "not-supported" is what bluetoothd says when it still remembers a serial port service
    // that the robot no longer publishes (and also while a known robot is switched off).
    return Contains(message, "sdp-search") || Contains(message, "profile-unavailable") ||
           Contains(message, "br-connection-not-supported") ||
           name == "org.bluez.Error.NotAvailable";
}

StreamResult FailureOfFallback(int errnum) {
    switch (errnum) {
        // BlueZ found no service to connect to and nothing takes channel 1 either: to the user
        // that is a robot that does not answer, whatever the radio said.
        case ECONNREFUSED:
        case ECONNRESET:
        case ECONNABORTED:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ETIMEDOUT:
            return Failure(errnum, SENTENCE_ROBOT_SILENT);
        default:
            return FailureFromErrno(errnum);
    }
}
