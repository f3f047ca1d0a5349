/*
 * Runs a dbus-daemon on a socket in a temporary folder and sets the environment variable that
 * leads system-bus clients to it; Stop takes the daemon, the variable and the folder away again.
 * WaitForBusName works on a connection that is already open: it combines a signal match with a
 * direct question to the bus, then processes messages until the name has an owner or time runs
 * out.
 */
#include "private_bus.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bluez/sd_bus_handle.h"

bool PrivateBus::Start(bool startDaemon) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/norvane-bus-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return false;
    // Kept before the later steps can fail, so that Stop can clean up after them.
    folder_ = folder;
    socketPath_ = folder_ + "/bus.sock";
    const std::string address = "unix:path=" + socketPath_;
    if (::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1) != 0) return false;
    if (!startDaemon) return true;
    // The daemon prints its address once it listens.
    return daemon_.Start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                          "--address=" + address, "--print-address=1"}) &&
           daemon_.WaitForLine("unix:", std::chrono::seconds(10));
}

void PrivateBus::Stop() {
    // The daemon ends before its socket and folder are removed. An empty folder_ means that no
    // folder was made, and the environment is then left as it was.
    daemon_.Stop();
    if (folder_.empty()) return;
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ::unlink(socketPath_.c_str());
    ::rmdir(folder_.c_str());
    folder_.clear();
}

namespace {

struct NameWatch {
    const char* name;
    bool owned = false;
};

int OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* watch = static_cast<NameWatch*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    // The signal also reports names being given up, with an empty new owner; those and other names
    // do not count.
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) >= 0 &&
        std::strcmp(name, watch->name) == 0 && newOwner[0] != '\0')
        watch->owned = true;
    return 0;
}

}  // namespace

bool WaitForBusName(sd_bus* bus, const char* name, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    NameWatch watch{name};
    sd_bus_slot* rawSlot = nullptr;
    // Watch first, then ask: an owner that arrives in between is not missed.
    if (sd_bus_match_signal(bus, &rawSlot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameOwnerChanged", OnNameOwnerChanged,
                            &watch) < 0)
        return false;
    // Declared after watch and so destroyed before it: the match is gone before the object its
    // callback writes to.
    SdBusSlot slot{rawSlot};
    SdBusError error;
    sd_bus_message* rawReply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", error.get(), &rawReply, "s",
                           name) < 0)
        return false;
    SdBusMessage reply{rawReply};
    int hasOwner = 0;
    if (sd_bus_message_read(reply.get(), "b", &hasOwner) < 0) return false;
    if (hasOwner != 0) return true;
    while (!watch.owned) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return false;
        // A positive result means that something was processed and more may be queued, so
        // watch.owned is checked again before any waiting.
        if (r > 0) continue;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (sd_bus_wait(bus, static_cast<std::uint64_t>(left.count())) < 0) return false;
    }
    return true;
}
