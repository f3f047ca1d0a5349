/*
 * Drives a mocked BlueZ over D-Bus. Start brings up a private bus, then the mock process on it,
 * then the control connection through which the arranging methods send their calls, so they need a
 * successful Start first. Adding, pairing and removing an adapter go to the mock's org.bluez.Mock
 * interface at /org/bluez, while trusting, renaming and forgetting a device use BlueZ's ordinary
 * Device1 and Adapter1 interfaces. sd-bus reports failure as a negative errno, which is turned
 * into text for the test to show.
 */
#include "dbusmock_bluez.h"

#include <cstring>

using namespace std::chrono_literals;

namespace {

// The bus error's message comes first because it carries the peer's own words. A call that failed
// without one leaves just the number, negated back to an errno for strerror, so result must be
// negative here.
std::string CallProblem(const char* call, int result, const SdBusError& error) {
    return std::string(call) +
           " failed: " + (error.isSet() ? error.message() : std::string(std::strerror(-result)));
}

// D-Bus object paths do not allow colons, so they become underscores: "hci0" and an address that
// begins "AA:BB" give a path that begins "/org/bluez/hci0/dev_AA_BB".
std::string DevicePath(const char* adapter, const char* address) {
    std::string path = std::string("/org/bluez/") + adapter + "/dev_" + address;
    for (char& c : path) {
        if (c == ':') c = '_';
    }
    return path;
}

}  // namespace

std::string DbusmockBlueZ::Start() {
    if (!bus_.Start()) return "the private bus did not start";
    // The bus must be up first: bus_.Start sets DBUS_SYSTEM_BUS_ADDRESS, which is how --system
    // leads the mock to the private bus instead of the machine's own.
    if (!mock_.Start({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", "bluez5"}))
        return "python3-dbusmock did not start";
    if (const int r = OpenSystemBus(control_); r != 0)
        return std::string("the private bus cannot be reached: ") + std::strerror(-r);
    // A started process has not necessarily claimed its name yet. Without this wait the first
    // AddAdapter could find nobody behind org.bluez.
    if (!WaitForBusName(control_.get(), "org.bluez", 15s)) return "the mock never took org.bluez";
    return "";
}

void DbusmockBlueZ::Stop() {
    // The reverse of Start's order, so that the connection and the mock go before the bus they
    // use. The destructor comes here too, so this also runs after a Start that failed halfway.
    control_.reset();
    mock_.Stop();
    bus_.Stop();
}

std::string DbusmockBlueZ::AddAdapter(const char* name) {
    SdBusError error;
    const int r =
        sd_bus_call_method(control_.get(), "org.bluez", "/org/bluez", "org.bluez.Mock",
                           "AddAdapter", error.get(), nullptr, "ss", name, "classroom-pc");
    return r < 0 ? CallProblem("AddAdapter", r, error) : "";
}

std::string DbusmockBlueZ::AddDevice(const char* adapter, const char* address, const char* alias,
                                     Known known) {
    SdBusError error;
    sd_bus_message* rawReply = nullptr;
    int r = sd_bus_call_method(control_.get(), "org.bluez", "/org/bluez", "org.bluez.Mock",
                               "AddDevice", error.get(), &rawReply, "sss", adapter, address, alias);
    if (r < 0) return CallProblem("AddDevice", r, error);
    // path will point into the reply's memory, so reply has to live until the Trusted case below
    // has used it.
    SdBusMessage reply{rawReply};
    const char* path = nullptr;
    if (r = sd_bus_message_read(reply.get(), "s", &path); r < 0)
        return CallProblem("reading AddDevice's reply", r, error);
    switch (known) {
        case Known::OnlyScanned:
            return "";
        case Known::Paired:
            r = sd_bus_call_method(control_.get(), "org.bluez", "/org/bluez", "org.bluez.Mock",
                                   "PairDevice", error.get(), nullptr, "ssi", adapter, address,
                                   0x1f00);
            return r < 0 ? CallProblem("PairDevice", r, error) : "";
        case Known::Trusted:
            // This case does not pair the device; it sets the property alone. A "b" argument is
            // read as an int, hence the 1.
            r = sd_bus_set_property(control_.get(), "org.bluez", path, "org.bluez.Device1",
                                    "Trusted", error.get(), "b", 1);
            return r < 0 ? CallProblem("setting Trusted", r, error) : "";
    }
    return "";
}

std::string DbusmockBlueZ::RemoveDevice(const char* adapter, const char* address) {
    SdBusError error;
    const std::string adapterPath = std::string("/org/bluez/") + adapter;
    // The path string is a temporary that lives until the whole call expression ends, which is
    // long enough because the call waits for its reply.
    const int r = sd_bus_call_method(control_.get(), "org.bluez", adapterPath.c_str(),
                                     "org.bluez.Adapter1", "RemoveDevice", error.get(), nullptr,
                                     "o", DevicePath(adapter, address).c_str());
    return r < 0 ? CallProblem("RemoveDevice", r, error) : "";
}

std::string DbusmockBlueZ::RenameDevice(const char* adapter, const char* address,
                                        const char* alias) {
    SdBusError error;
    const int r =
        sd_bus_set_property(control_.get(), "org.bluez", DevicePath(adapter, address).c_str(),
                            "org.bluez.Device1", "Alias", error.get(), "s", alias);
    return r < 0 ? CallProblem("setting Alias", r, error) : "";
}

std::string DbusmockBlueZ::RemoveAdapter(const char* name) {
    SdBusError error;
    const int r = sd_bus_call_method(control_.get(), "org.bluez", "/org/bluez", "org.bluez.Mock",
                                     "RemoveAdapter", error.get(), nullptr, "s", name);
    return r < 0 ? CallProblem("RemoveAdapter", r, error) : "";
}

std::string DbusmockBlueZ::PairDevice(const char* adapter, const char* address) {
    SdBusError error;
    // The same call and arguments as AddDevice's Paired case; a change to one belongs in the other
    // as well.
    const int r =
        sd_bus_call_method(control_.get(), "org.bluez", "/org/bluez", "org.bluez.Mock",
                           "PairDevice", error.get(), nullptr, "ssi", adapter, address, 0x1f00);
    return r < 0 ? CallProblem("PairDevice", r, error) : "";
}
