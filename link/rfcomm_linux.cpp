#include "rfcomm_linux.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "bluez_objects.h"
#include "bluez_timeouts.h"
#include "output_log.h"
#include "rfcomm.h"
#include "rfcomm_failure.h"
#include "sd_bus_handle.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char SERIAL_PORT_UUID[] = "00001101-0000-1000-8000-00805f9b34fb";
constexpr char PROFILE_PATH[] = "/org/norvane/serial_port";
constexpr char REJECTED[] = "org.bluez.Error.Rejected";
constexpr std::uint8_t FALLBACK_CHANNEL = 1;

// What one ConnectProfile attempt has learnt so far; the bus callbacks fill it.
struct ConnectAttempt {
    std::string devicePath;
    UniqueFd stream;
    bool replied = false;  // ConnectProfile has answered
    std::string errorName;
    std::string errorMessage;
};

bool ClearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int OnNewConnection(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* attempt = static_cast<ConnectAttempt*>(userdata);
    const char* device = nullptr;
    int fd = -1;
    if (sd_bus_message_read(m, "oh", &device, &fd) < 0)
        return sd_bus_error_set(error, REJECTED, "Malformed connection");
    if (attempt->devicePath != device || attempt->stream.valid())
        return sd_bus_error_set(error, REJECTED, "Not the connection being made");
    // The descriptor belongs to the message and dies with it.
    UniqueFd own{::fcntl(fd, F_DUPFD_CLOEXEC, 3)};
    // BlueZ hands the socket over non-blocking; the receive thread wants blocking reads.
    if (!own || !ClearNonBlocking(own.get()))
        return sd_bus_error_set(error, REJECTED, "Cannot take the connection");
    attempt->stream = std::move(own);
    return sd_bus_reply_method_return(m, "");
}

int OnRequestDisconnection(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* attempt = static_cast<ConnectAttempt*>(userdata);
    const char* device = nullptr;
    if (sd_bus_message_read(m, "o", &device) >= 0 && attempt->devicePath == device)
        attempt->stream.reset();
    return sd_bus_reply_method_return(m, "");
}

int OnRelease(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

// bluetoothd calls us as root; the system bus counts as untrusted, so sd-bus would refuse
// these calls without the UNPRIVILEGED flag.
const sd_bus_vtable PROFILE_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Release", "", "", OnRelease, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NewConnection", "oha{sv}", "", OnNewConnection, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RequestDisconnection", "o", "", OnRequestDisconnection,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int OnConnectReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* attempt = static_cast<ConnectAttempt*>(userdata);
    attempt->replied = true;
    if (const sd_bus_error* e = sd_bus_message_get_error(reply); e != nullptr) {
        attempt->errorName = e->name != nullptr ? e->name : "";
        attempt->errorMessage = e->message != nullptr ? e->message : "";
    }
    return 0;
}

std::uint64_t MicrosecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(when - Clock::now());
    return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

// Runs the bus until ConnectProfile has answered or the deadline has passed. Returns 0, or a
// negative errno when the bus connection broke.
int AwaitConnectReply(sd_bus* bus, const ConnectAttempt& attempt, Clock::time_point deadline) {
    while (!attempt.replied) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) return processed;
        if (processed > 0) continue;
        const std::uint64_t left = MicrosecondsUntil(deadline);
        if (left == 0) return 0;
        if (const int r = sd_bus_wait(bus, left); r < 0 && r != -EINTR) return r;
    }
    return 0;
}

// Where BlueZ cannot find the service, ask the kernel for channel 1 directly; most serial
// modules put their one service there.
StreamResult ConnectPlainRfcomm(std::uint64_t address, Clock::time_point deadline) {
    UniqueFd sock{
        ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, BTPROTO_RFCOMM)};
    if (!sock) return FailureFromErrno(errno);
    sockaddr_rc target{};
    target.rc_family = AF_BLUETOOTH;
    for (int i = 0; i < 6; ++i)
        target.rc_bdaddr.b[i] = static_cast<std::uint8_t>(address >> (8 * i));
    target.rc_channel = FALLBACK_CHANNEL;
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0) {
        if (errno != EINPROGRESS) return FailureFromErrno(errno);
        pollfd pfd{sock.get(), POLLOUT, 0};
        int ready = 0;
        do {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            ready = ::poll(&pfd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return FailureFromErrno(errno);
        if (ready == 0) return FailureFromErrno(ETIMEDOUT);
        int soError = 0;
        socklen_t length = sizeof soError;
        if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &soError, &length) < 0)
            return FailureFromErrno(errno);
        if (soError != 0) return FailureFromErrno(soError);
    }
    if (!ClearNonBlocking(sock.get())) return FailureFromErrno(errno);
    StreamResult result;
    result.stream = std::move(sock);
    return result;
}

// The object path of the device with this address, first radio first, preferring a radio
// that is paired with it over one that has only seen it; "" when none has it.
std::string DevicePathFor(const BlueZObjects& objects, std::uint64_t address) {
    std::string seenOnly;
    for (const std::string& adapter : objects.adapterPaths) {
        for (const BlueZDevice& device : objects.devices) {
            if (device.adapterPath != adapter || !device.hasAddress || device.address != address)
                continue;
            if (device.remembered) return device.path;
            if (seenOnly.empty()) seenOnly = device.path;
        }
    }
    return seenOnly;
}

enum class BlueZVerdict { Connected, Failed, TryPlainSocket };

// Registers our serial port client with BlueZ, asks it to connect the device and takes the
// socket it hands over. The profile is unregistered before returning in every case: while it
// stays registered, bluetoothd keeps its own copy of the socket and closing ours would not
// end the link.
BlueZVerdict ConnectThroughBlueZ(std::uint64_t address, const RfcommDeadlines& deadlines,
                                 StreamResult& result) {
    SdBus bus;
    SdBusError error;
    if (const int r = OpenSystemBus(bus); r < 0) {
        result = FailureFromBus(r, error);
        return BlueZVerdict::Failed;
    }
    sd_bus_set_method_call_timeout(bus.get(), BLUEZ_CALL_TIMEOUT_USEC);

    BlueZObjects objects;
    if (const int r = ReadBlueZObjects(bus.get(), objects, error); r < 0) {
        result = FailureFromBus(r, error);
        return BlueZVerdict::Failed;
    }
    ConnectAttempt attempt;
    attempt.devicePath = DevicePathFor(objects, address);
    if (attempt.devicePath.empty()) {
        result = FailureFromErrno(ENODEV);
        result.reason = objects.adapterPaths.empty() ? SENTENCE_NO_ADAPTER : SENTENCE_NOT_KNOWN;
        return BlueZVerdict::Failed;
    }

    sd_bus_slot* rawSlot = nullptr;
    if (const int r = sd_bus_add_object_vtable(bus.get(), &rawSlot, PROFILE_PATH,
                                               "org.bluez.Profile1", PROFILE_VTABLE, &attempt);
        r < 0) {
        result = FailureFromBus(r, error);
        return BlueZVerdict::Failed;
    }
    SdBusSlot profileSlot{rawSlot};

    // Role "client": without it BlueZ would also publish a serial port service of ours.
    if (const int r = sd_bus_call_method(
            bus.get(), BLUEZ_SERVICE, "/org/bluez", "org.bluez.ProfileManager1", "RegisterProfile",
            error.get(), nullptr, "osa{sv}", PROFILE_PATH, SERIAL_PORT_UUID, 2, "Role", "s",
            "client", "Name", "s", "Norvane robot link");
        r < 0) {
        result = FailureFromBus(r, error);
        return BlueZVerdict::Failed;
    }

    // Asynchronous on purpose: BlueZ answers ConnectProfile only after we have answered its
    // NewConnection, so a blocking call would wait for itself.
    const Clock::time_point deadline = Clock::now() + deadlines.connect;
    sd_bus_message* rawCall = nullptr;
    int r = sd_bus_message_new_method_call(bus.get(), &rawCall, BLUEZ_SERVICE,
                                           attempt.devicePath.c_str(), "org.bluez.Device1",
                                           "ConnectProfile");
    SdBusMessage call{rawCall};
    if (r >= 0) r = sd_bus_message_append(call.get(), "s", SERIAL_PORT_UUID);
    SdBusSlot connectSlot;
    if (r >= 0) {
        // sd-bus's own timeout lies beyond ours, so that ours is the one that decides.
        const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(deadlines.connect);
        sd_bus_slot* rawCallSlot = nullptr;
        r = sd_bus_call_async(bus.get(), &rawCallSlot, call.get(), OnConnectReply, &attempt,
                              static_cast<std::uint64_t>(usec.count()) + BLUEZ_CALL_TIMEOUT_USEC);
        connectSlot.reset(rawCallSlot);
    }
    if (r >= 0) r = AwaitConnectReply(bus.get(), attempt, deadline);

    // Dropping the pending call first means no late answer can reach a gone attempt; the
    // unregistering makes BlueZ abandon a connect still under way.
    connectSlot.reset();
    SdBusError unregisterError;
    (void)sd_bus_call_method(bus.get(), BLUEZ_SERVICE, "/org/bluez", "org.bluez.ProfileManager1",
                             "UnregisterProfile", unregisterError.get(), nullptr, "o",
                             PROFILE_PATH);
    profileSlot.reset();

    if (r < 0) {
        result = FailureFromBus(r, error);
        return BlueZVerdict::Failed;
    }
    if (!attempt.replied) {
        result = FailureFromErrno(ETIMEDOUT);
        return BlueZVerdict::Failed;
    }
    if (!attempt.errorName.empty()) {
        if (BlueZCannotResolveService(attempt.errorName, attempt.errorMessage))
            return BlueZVerdict::TryPlainSocket;
        result = FailureFromBlueZ(attempt.errorName, attempt.errorMessage);
        return BlueZVerdict::Failed;
    }
    if (!attempt.stream) {
        // Success without a socket: BlueZ still holds a connection from earlier.
        result = FailureFromErrno(EALREADY);
        result.reason = SENTENCE_STALE_CONNECTION;
        return BlueZVerdict::Failed;
    }
    result = StreamResult{};
    result.stream = std::move(attempt.stream);
    return BlueZVerdict::Connected;
}

}  // namespace

StreamResult OpenRfcommStreamWithin(std::uint64_t address, COutputLog* log,
                                    const RfcommDeadlines& deadlines) {
    StreamResult result;
    switch (ConnectThroughBlueZ(address, deadlines, result)) {
        case BlueZVerdict::Connected:
        case BlueZVerdict::Failed:
            return result;
        case BlueZVerdict::TryPlainSocket:
            break;
    }
    if (log != nullptr) log->AppendText(SENTENCE_FALLBACK);
    StreamResult direct = ConnectPlainRfcomm(address, Clock::now() + deadlines.connect);
    if (direct.stream) return direct;
    return FailureOfFallback(direct.errorCode);
}

StreamResult OpenRfcommStream(std::uint64_t address, COutputLog* log) {
    return OpenRfcommStreamWithin(address, log, RfcommDeadlines{});
}
