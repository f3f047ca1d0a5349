#include "bluetooth_robot_server.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "bluez/profile1.h"
#include "bluez/sd_bus_handle.h"
#include "system_error_text.h"
#include "unique_fd.h"
#include "virtual_buggy.h"

namespace {

// bluetoothd lets only one registrant own the serial port UUID, and the program under test on
// the same bluetoothd needs it for its client: the robot registers under a UUID of its own and
// advertises the serial port class in the record it hands over.
constexpr char ROBOT_PROFILE_UUID[] = "6e0f5b2a-93c4-4d1e-a8b7-2c5d9e3f1a04";
constexpr char PROFILE_PATH[] = "/org/norvane/virtual_buggy";
constexpr char AGENT_PATH[] = "/org/norvane/virtual_buggy_agent";
constexpr char BLUEZ[] = "org.bluez";
constexpr std::uint16_t ROBOT_CHANNEL = 1;

// Serial Port (0x1101) over L2CAP and RFCOMM channel 1, in the public browse group, as a
// serial port module publishes it.
constexpr char SERIAL_PORT_RECORD[] = R"(<?xml version="1.0" encoding="UTF-8" ?>
<record>
  <attribute id="0x0001"><sequence><uuid value="0x1101" /></sequence></attribute>
  <attribute id="0x0004">
    <sequence>
      <sequence><uuid value="0x0100" /></sequence>
      <sequence><uuid value="0x0003" /><uint8 value="0x01" /></sequence>
    </sequence>
  </attribute>
  <attribute id="0x0005"><sequence><uuid value="0x1002" /></sequence></attribute>
  <attribute id="0x0009">
    <sequence><sequence><uuid value="0x1101" /><uint16 value="0x0102" /></sequence></sequence>
  </attribute>
  <attribute id="0x0100"><text value="Virtual buggy" /></attribute>
</record>
)";

void Say(const char* what, const char* detail) {
    std::printf("norvane-sim: %s%s\n", what, detail);
    std::fflush(stdout);
}

int ReplyEmpty(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

// Every connection bluetoothd hands over becomes a stream the buggy serves. The buggy's stream
// ends when the link does: nothing to close when bluetoothd asks to let a device go.
struct BuggyConnections final : ProfileConnections {
    explicit BuggyConnections(VirtualBuggy& served) : buggy(served) {}

    bool Take(const char* device, UniqueFd stream) override {
        if (!buggy.Serve(std::move(stream))) return false;
        Say("connected from ", device);
        return true;
    }

    VirtualBuggy& buggy;
};

int AgentPinCode(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "s", "0000");
}

int AgentPasskey(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "u", 0U);
}

// A robot has no keys and no screen: every pairing and every service is accepted.
const sd_bus_vtable AGENT_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Release", "", "", ReplyEmpty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RequestPinCode", "o", "s", AgentPinCode, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("DisplayPinCode", "os", "", ReplyEmpty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RequestPasskey", "o", "u", AgentPasskey, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("DisplayPasskey", "ouq", "", ReplyEmpty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RequestConfirmation", "ou", "", ReplyEmpty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RequestAuthorization", "o", "", ReplyEmpty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AuthorizeService", "os", "", ReplyEmpty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Cancel", "", "", ReplyEmpty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

struct BluetoothRobotServer::BlueZSide {
    explicit BlueZSide(VirtualBuggy& served) : connections(served) {}

    BuggyConnections connections;
    SdBus bus;  // used by the constructor's thread until Run starts, then only by Run
    SdBusSlot agentSlot;
    SdBusSlot profileSlot;
    bool profileRegistered = false;
    UniqueFd listener;  // the raw channel-1 listener, when there is one
};

BluetoothRobotServer::BluetoothRobotServer(VirtualBuggy& served)
    : buggy(served), bluez(std::make_unique<BlueZSide>(served)) {}

BluetoothRobotServer::~BluetoothRobotServer() {
    Stop();
}

bool BluetoothRobotServer::Listen(bool rawChannel1) {
    if (!stopEvent.Create()) {
        problem = "Cannot start: " + SystemErrorText(stopEvent.error());
        return false;
    }
    if (!RegisterWithBlueZ(!rawChannel1)) {
        Unregister();
        return false;
    }
    if (rawChannel1 && !ListenOnChannel1()) {
        Unregister();
        return false;
    }
    worker = std::jthread([this] { Run(); });
    return true;
}

bool BluetoothRobotServer::RegisterWithBlueZ(bool withProfile) {
    SdBusError error;
    const auto fail = [&](const char* step, int r) {
        problem = std::string("Cannot ") + step + ": " +
                  (error.isSet() ? error.name() + ": " + error.message() : SystemErrorText(-r));
        return false;
    };
    if (const int r = OpenSystemBus(bluez->bus); r < 0) return fail("reach the system bus", r);

    sd_bus_slot* slot = nullptr;
    if (const int r = sd_bus_add_object_vtable(bluez->bus.get(), &slot, AGENT_PATH,
                                               "org.bluez.Agent1", AGENT_VTABLE, nullptr);
        r < 0)
        return fail("serve the pairing agent", r);
    bluez->agentSlot.reset(slot);
    if (const int r = sd_bus_call_method(bluez->bus.get(), BLUEZ, "/org/bluez",
                                         "org.bluez.AgentManager1", "RegisterAgent", error.get(),
                                         nullptr, "os", AGENT_PATH, "NoInputNoOutput");
        r < 0)
        return fail("register the pairing agent", r);
    if (const int r =
            sd_bus_call_method(bluez->bus.get(), BLUEZ, "/org/bluez", "org.bluez.AgentManager1",
                               "RequestDefaultAgent", error.get(), nullptr, "o", AGENT_PATH);
        r < 0)
        return fail("make the pairing agent the default", r);
    if (!withProfile) return true;

    if (const int r = sd_bus_add_object_vtable(
            bluez->bus.get(), &slot, PROFILE_PATH, "org.bluez.Profile1", PROFILE1_VTABLE,
            static_cast<ProfileConnections*>(&bluez->connections));
        r < 0)
        return fail("serve the serial port profile", r);
    bluez->profileSlot.reset(slot);
    if (const int r = sd_bus_call_method(
            bluez->bus.get(), BLUEZ, "/org/bluez", "org.bluez.ProfileManager1", "RegisterProfile",
            error.get(), nullptr, "osa{sv}", PROFILE_PATH, ROBOT_PROFILE_UUID, 4, "Name", "s",
            "Virtual buggy", "Role", "s", "server", "Channel", "q", ROBOT_CHANNEL, "ServiceRecord",
            "s", SERIAL_PORT_RECORD);
        r < 0)
        return fail("register the serial port profile", r);
    bluez->profileRegistered = true;
    return true;
}

bool BluetoothRobotServer::ListenOnChannel1() {
    UniqueFd fd{::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM)};
    sockaddr_rc local{};
    local.rc_family = AF_BLUETOOTH;  // rc_bdaddr stays all zero: every adapter
    local.rc_channel = ROBOT_CHANNEL;
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd.get(), 4) != 0) {
        problem = "Cannot listen on RFCOMM channel 1: " + SystemErrorText(errno);
        return false;
    }
    bluez->listener = std::move(fd);
    return true;
}

void BluetoothRobotServer::Stop() {
    if (!worker.joinable()) return;
    stopEvent.Signal();
    worker.join();
    Unregister();
    bluez->listener.reset();
}

void BluetoothRobotServer::Unregister() {
    if (!bluez->bus) return;
    SdBusError ignored;
    if (bluez->profileRegistered) {
        (void)sd_bus_call_method(bluez->bus.get(), BLUEZ, "/org/bluez", "org.bluez.ProfileManager1",
                                 "UnregisterProfile", ignored.get(), nullptr, "o", PROFILE_PATH);
        bluez->profileRegistered = false;
    }
    bluez->profileSlot.reset();
    bluez->agentSlot.reset();
    bluez->bus.reset();  // bluetoothd also drops the agent when our connection goes
}

// One thread answers bluetoothd and takes raw connections, until Stop.
void BluetoothRobotServer::Run() {
    for (;;) {
        int r = 0;
        while ((r = sd_bus_process(bluez->bus.get(), nullptr)) > 0) {
        }
        if (r < 0) {
            Say("lost the system bus: ", SystemErrorText(-r).c_str());
            return;
        }
        std::array<pollfd, 3> watch{
            pollfd{stopEvent.fd(), POLLIN, 0},
            pollfd{sd_bus_get_fd(bluez->bus.get()),
                   static_cast<short>(sd_bus_get_events(bluez->bus.get())), 0},
            pollfd{bluez->listener.get(), POLLIN, 0}};
        std::uint64_t until = UINT64_MAX;
        int waitMs = -1;
        if (sd_bus_get_timeout(bluez->bus.get(), &until) >= 0 && until != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000U +
                                        static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
            waitMs = until > nowUs ? static_cast<int>((until - nowUs + 999) / 1000) : 0;
        }
        const nfds_t count = bluez->listener ? 3 : 2;
        if (::poll(watch.data(), count, waitMs) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watch[0].revents != 0) return;
        if (count == 3 && watch[2].revents != 0) {
            UniqueFd client{::accept4(bluez->listener.get(), nullptr, nullptr, SOCK_CLOEXEC)};
            if (client) {
                Say("connected on RFCOMM channel 1", "");
                if (!buggy.Serve(std::move(client))) return;
            } else if (errno != ECONNABORTED && errno != EINTR && errno != EAGAIN) {
                Say("cannot take a connection on channel 1: ", SystemErrorText(errno).c_str());
                return;
            }
        }
    }
}
