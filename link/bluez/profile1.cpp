#include "bluez/profile1.h"

#include <fcntl.h>

namespace {

constexpr char REJECTED[] = "org.bluez.Error.Rejected";

bool ClearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int OnNewConnection(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* connections = static_cast<ProfileConnections*>(userdata);
    const char* device = nullptr;
    int fd = -1;
    if (sd_bus_message_read(m, "oh", &device, &fd) < 0)
        return sd_bus_error_set(error, REJECTED, "Malformed connection");
    if (!connections->Wants(device))
        return sd_bus_error_set(error, REJECTED, "Not the connection being made");
    // The descriptor belongs to the message and dies with it.
    UniqueFd own{::fcntl(fd, F_DUPFD_CLOEXEC, 3)};
    // BlueZ hands the socket over non-blocking; our stream threads read blocking.
    if (!own || !ClearNonBlocking(own.get()) || !connections->Take(device, std::move(own)))
        return sd_bus_error_set(error, REJECTED, "Cannot take the connection");
    return sd_bus_reply_method_return(m, "");
}

int OnRequestDisconnection(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* connections = static_cast<ProfileConnections*>(userdata);
    const char* device = nullptr;
    if (sd_bus_message_read(m, "o", &device) >= 0) connections->Disconnect(device);
    return sd_bus_reply_method_return(m, "");
}

int OnRelease(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

}  // namespace

// bluetoothd calls us as root; the system bus counts as untrusted, so sd-bus would refuse
// these calls without the UNPRIVILEGED flag.
const sd_bus_vtable PROFILE1_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Release", "", "", OnRelease, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NewConnection", "oha{sv}", "", OnNewConnection, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RequestDisconnection", "o", "", OnRequestDisconnection,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
