#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "bluez/bluez_objects.h"
#include "bluez/bluez_timeouts.h"
#include "bluez/bus_wait.h"
#include "bluez/profile1.h"
#include "bluez/rfcomm_failure.h"
#include "bluez/sd_bus_handle.h"
#include "output_log.h"
#include "rfcomm.h"
#include "socket_connect.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char SERIAL_PORT_UUID[] = "00001101-0000-1000-8000-00805f9b34fb";
constexpr char PROFILE_PATH[] = "/org/norvane/serial_port";
constexpr std::uint8_t FALLBACK_CHANNEL = 1;
// A robot whose Bluetooth runs on Linux refuses ("security block") a connection that reaches it
// between switching encryption on and learning the key's size: bluetoothd then answers
// br-connection-refused, a direct connect fails with ECONNREFUSED. It happens most on a link
// that has just come up (after pairing, or for a direct connect right after BlueZ's search),
// and the same connect a moment later goes through, so a refusal is tried once more within the
// attempt's deadline.
constexpr std::chrono::milliseconds REFUSED_RETRY_PAUSE{250};

// What one ConnectProfile attempt has learnt so far; BlueZ's calls on our profile fill it.
struct ConnectAttempt final : ProfileConnections {
    std::string devicePath;
    UniqueFd stream;

    bool Wants(const char* device) override { return devicePath == device && !stream.valid(); }
    bool Take(const char*, UniqueFd taken) override {
        stream = std::move(taken);
        return true;
    }
    void Disconnect(const char* device) override {
        if (devicePath == device) stream.reset();
    }
};

StreamResult Cancelled() {
    StreamResult result;
    result.errorCode = ECANCELED;
    result.reason = SENTENCE_STOPPED;
    return result;
}

// Where BlueZ cannot find the service, ask the kernel for channel 1 directly; most serial
// modules put their one service there.
StreamResult ConnectPlainRfcomm(std::uint64_t address, const WaitLimits& limits) {
    UniqueFd sock{::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM)};
    if (!sock) return FailureFromErrno(errno);
    sockaddr_rc target{};
    target.rc_family = AF_BLUETOOTH;
    for (int i = 0; i < 6; ++i)
        target.rc_bdaddr.b[i] = static_cast<std::uint8_t>(address >> (8 * i));
    target.rc_channel = FALLBACK_CHANNEL;
    if (limits.stop.requested()) return Cancelled();
    if (const int code = ConnectBefore(sock.get(), reinterpret_cast<const sockaddr*>(&target),
                                       sizeof target, limits.deadline, limits.stop.fd());
        code != 0) {
        return code == SOCKET_STOPPED ? Cancelled() : FailureFromErrno(code);
    }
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
// socket it hands over. Every call is bounded by the attempt's deadline (and each of the quick
// ones by BLUEZ_CALL_TIMEOUT_USEC as well), and a stop ends the wait at once. The profile is
// withdrawn before returning in every case: while it stays registered, bluetoothd keeps its
// own copy of the socket and closing ours would not end the link.
BlueZVerdict ConnectThroughBlueZ(std::uint64_t address, const WaitLimits& limits,
                                 StreamResult& result) {
    SdBus bus;
    SdBusError error;
    if (const int r = OpenSystemBus(bus); r < 0) {
        result = FailureFromBus(r, error);
        return BlueZVerdict::Failed;
    }
    const auto quickCallBound = [] {
        return Clock::now() + std::chrono::microseconds(BLUEZ_CALL_TIMEOUT_USEC);
    };
    const auto failed = [&result, &error](int r) {
        result = r == -ECANCELED ? Cancelled() : FailureFromBus(r, error);
        return BlueZVerdict::Failed;
    };

    BlueZObjects objects;
    if (const int r = ReadBlueZObjects(bus.get(), limits, objects, error); r < 0) return failed(r);
    ConnectAttempt attempt;
    attempt.devicePath = DevicePathFor(objects, address);
    if (attempt.devicePath.empty()) {
        result = FailureFromErrno(ENODEV);
        result.reason = objects.adapterPaths.empty() ? SENTENCE_NO_ADAPTER : SENTENCE_NOT_KNOWN;
        return BlueZVerdict::Failed;
    }

    sd_bus_slot* rawSlot = nullptr;
    if (const int r =
            sd_bus_add_object_vtable(bus.get(), &rawSlot, PROFILE_PATH, "org.bluez.Profile1",
                                     PROFILE1_VTABLE, static_cast<ProfileConnections*>(&attempt));
        r < 0) {
        return failed(r);
    }
    SdBusSlot profileSlot{rawSlot};

    {
        sd_bus_message* rawCall = nullptr;
        int r = sd_bus_message_new_method_call(bus.get(), &rawCall, BLUEZ_SERVICE, "/org/bluez",
                                               "org.bluez.ProfileManager1", "RegisterProfile");
        const SdBusMessage call{rawCall};
        // Role "client": without it BlueZ would also publish a serial port service of ours.
        if (r >= 0)
            r = sd_bus_message_append(call.get(), "osa{sv}", PROFILE_PATH, SERIAL_PORT_UUID, 2,
                                      "Role", "s", "client", "Name", "s", "Norvane robot link");
        SdBusMessage reply;
        if (r >= 0) r = CallWithin(bus.get(), call.get(), quickCallBound(), limits, reply, error);
        // Had the registration gone through after all, closing the bus withdraws it.
        if (r < 0) return failed(r);
    }

    // Asynchronous on purpose: BlueZ answers ConnectProfile only after we have answered its
    // NewConnection, which CallWithin dispatches while it waits.
    int r = 0;
    {
        sd_bus_message* rawCall = nullptr;
        r = sd_bus_message_new_method_call(bus.get(), &rawCall, BLUEZ_SERVICE,
                                           attempt.devicePath.c_str(), "org.bluez.Device1",
                                           "ConnectProfile");
        const SdBusMessage call{rawCall};
        if (r >= 0) r = sd_bus_message_append(call.get(), "s", SERIAL_PORT_UUID);
        SdBusMessage reply;
        if (r >= 0) r = CallWithin(bus.get(), call.get(), limits.deadline, limits, reply, error);
    }

    // Withdrawing the profile makes BlueZ abandon a connect still under way. Its answer is not
    // awaited, so that the deadline holds; the bus is flushed when it closes, and closing the
    // bus would withdraw the profile all the same.
    {
        sd_bus_message* rawCall = nullptr;
        if (sd_bus_message_new_method_call(bus.get(), &rawCall, BLUEZ_SERVICE, "/org/bluez",
                                           "org.bluez.ProfileManager1", "UnregisterProfile") >= 0) {
            const SdBusMessage call{rawCall};
            if (sd_bus_message_append(call.get(), "o", PROFILE_PATH) >= 0 &&
                sd_bus_message_set_expect_reply(call.get(), 0) >= 0) {
                (void)sd_bus_send(bus.get(), call.get(), nullptr);
            }
        }
    }
    profileSlot.reset();

    if (r == -ECANCELED) {
        result = Cancelled();
        return BlueZVerdict::Failed;
    }
    if (r == -ETIMEDOUT && !error.isSet()) {
        result = FailureFromErrno(ETIMEDOUT);
        return BlueZVerdict::Failed;
    }
    if (error.isSet()) {
        if (BlueZCannotResolveService(error.name(), error.message()))
            return BlueZVerdict::TryPlainSocket;
        result = FailureFromBlueZ(error.name(), error.message());
        return BlueZVerdict::Failed;
    }
    if (r < 0) return failed(r);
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

enum class RetryPause { Retry, Stopped, TooLate };

// The pause before the second try of a refused connect.
RetryPause PauseBeforeRetry(const WaitLimits& limits) {
    if (WaitForDescriptor(-1, 0, Clock::now() + REFUSED_RETRY_PAUSE, limits) == -ECANCELED)
        return RetryPause::Stopped;
    return Clock::now() < limits.deadline ? RetryPause::Retry : RetryPause::TooLate;
}

}  // namespace

StreamResult OpenRfcommStream(std::uint64_t address, COutputLog* log, const ConnectBounds& bounds) {
    const StopEvent stop(bounds.stop);
    const WaitLimits limits{bounds.deadline.value_or(Clock::now() + CONNECT_DEADLINE), stop};
    StreamResult result;
    BlueZVerdict verdict = ConnectThroughBlueZ(address, limits, result);
    if (verdict == BlueZVerdict::Failed && result.errorCode == ECONNREFUSED) {
        const RetryPause pause = PauseBeforeRetry(limits);
        if (pause == RetryPause::Stopped) return Cancelled();
        if (pause == RetryPause::Retry) verdict = ConnectThroughBlueZ(address, limits, result);
    }
    switch (verdict) {
        case BlueZVerdict::Connected:
        case BlueZVerdict::Failed:
            return result;
        case BlueZVerdict::TryPlainSocket:
            break;
    }
    if (log != nullptr) log->AppendText(SENTENCE_FALLBACK);
    // The same deadline: the fallback is part of the attempt, not a fresh one.
    StreamResult direct = ConnectPlainRfcomm(address, limits);
    // A robot with nothing on channel 1 refuses as well; that costs it only the pause.
    if (!direct.stream && direct.errorCode == ECONNREFUSED) {
        const RetryPause pause = PauseBeforeRetry(limits);
        if (pause == RetryPause::Stopped) return Cancelled();
        if (pause == RetryPause::Retry) direct = ConnectPlainRfcomm(address, limits);
    }
    if (direct.stream || direct.errorCode == ECANCELED) return direct;
    return FailureOfFallback(direct.errorCode);
}
