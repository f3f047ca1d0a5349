#include <chrono>
#include <string_view>

#include "bluez/bluez_objects.h"
#include "bluez/bus_wait.h"
#include "device_discovery.h"

namespace {

// Radio by radio, each radio's devices in the order BlueZ gave them: a device that two radios
// know appears once for each.
DeviceListing ListingFrom(const BlueZObjects& objects) {
    DeviceListing listing;
    if (objects.adapterPaths.empty()) {
        listing.problem = "this computer has no Bluetooth adapter";
        return listing;
    }
    for (const std::string& adapter : objects.adapterPaths) {
        for (const BlueZDevice& device : objects.devices) {
            if (device.adapterPath != adapter || !device.remembered || !device.hasAddress) continue;
            listing.devices.push_back(DeviceRecord{device.alias, device.address});
        }
    }
    return listing;
}

// A burst of signals (a device paired: it appears, then its properties change) is read once,
// this long after the first of them.
constexpr std::chrono::milliseconds SETTLE_TIME{100};

// The changes of a device or radio that can alter the list; others (signal strength while
// scanning, say) come often and change nothing.
bool ChangesTheListing(sd_bus_message* m) {
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0) return true;
    const std::string_view name = interface;
    if (name == "org.bluez.Adapter1") return true;
    if (name != "org.bluez.Device1") return false;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return true;
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) return true;
        const std::string_view property = key;
        if (property == "Paired" || property == "Trusted" || property == "Bonded" ||
            property == "Alias" || property == "Address")
            return true;
        if (sd_bus_message_skip(m, "v") < 0 || sd_bus_message_exit_container(m) < 0) return true;
    }
    return false;
}

int OnObjectsChanged(sd_bus_message*, void* userdata, sd_bus_error*) {
    *static_cast<bool*>(userdata) = true;
    return 0;
}

int OnPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    if (ChangesTheListing(m)) *static_cast<bool*>(userdata) = true;
    return 0;
}

// What the watch thread holds: the bus, its subscriptions, and whether a read is due.
class BlueZWatcher {
  public:
    explicit BlueZWatcher(std::stop_token stopToken) : stop(std::move(stopToken)) {}

    void Run(const KnownDeviceWatch::Handler& changed) {
        const WaitLimits forever{BusClock::time_point::max(), stop};
        SdBusError error;
        if (const int r = OpenSystemBus(bus); r < 0) {
            // Without a system bus nothing will ever change: one listing says why, and the
            // watch ends.
            changed(DeviceListing{{}, DescribeBusFailure(r, error)});
            return;
        }
        if (const int r = Subscribe(); r < 0) {
            changed(DeviceListing{{}, DescribeBusFailure(r, error)});
            return;
        }
        bool due = true;
        dirty = false;
        while (!stop.requested()) {
            if (due) {
                DeviceListing listing = Read(forever);
                if (stop.requested()) return;
                changed(std::move(listing));
                due = false;
            }
            if (RunBusUntil(bus.get(), BusClock::time_point::max(), forever, dirty) < 0) return;
            if (!dirty) continue;
            // Let the rest of the burst arrive, then read once.
            const bool never = false;
            if (RunBusUntil(bus.get(), BusClock::now() + SETTLE_TIME, forever, never) < 0) return;
            dirty = false;
            due = true;
        }
    }

  private:
    int Subscribe() {
        const struct {
            const char* rule;
            sd_bus_message_handler_t handler;
        } matches[] = {
            {"type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager'",
             OnObjectsChanged},
            {"type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
             "member='PropertiesChanged'",
             OnPropertiesChanged},
            // bluetoothd started or stopped.
            {"type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
             "member='NameOwnerChanged',arg0='org.bluez'",
             OnObjectsChanged},
        };
        for (const auto& match : matches) {
            sd_bus_slot* raw = nullptr;
            // Asynchronous: the bus daemon's answer comes while the watch runs, so that a
            // stuck daemon cannot hold up the window's closing.
            const int r =
                sd_bus_add_match_async(bus.get(), &raw, match.rule, match.handler, nullptr, &dirty);
            if (r < 0) return r;
            slots.emplace_back(raw);
        }
        return 0;
    }

    DeviceListing Read(const WaitLimits& limits) {
        SdBusError error;
        BlueZObjects objects;
        if (const int r = ReadBlueZObjects(bus.get(), limits, objects, error); r < 0)
            return DeviceListing{{}, DescribeBusFailure(r, error)};
        return ListingFrom(objects);
    }

    StopEvent stop;
    SdBus bus;
    std::vector<SdBusSlot> slots;  // after the bus: dropped before it closes
    bool dirty = false;
};

}  // namespace

DeviceListing ListKnownDevices() {
    DeviceListing listing;
    SdBus bus;
    SdBusError error;
    if (const int r = OpenSystemBus(bus); r < 0) {
        listing.problem = DescribeBusFailure(r, error);
        return listing;
    }
    // Nothing stops a one-off listing; the call's own bound ends the wait.
    const StopEvent noStop{std::stop_token{}};
    const WaitLimits limits{BusClock::time_point::max(), noStop};
    BlueZObjects objects;
    if (const int r = ReadBlueZObjects(bus.get(), limits, objects, error); r < 0) {
        listing.problem = DescribeBusFailure(r, error);
        return listing;
    }
    return ListingFrom(objects);
}

void KnownDeviceWatch::Start(Handler changed) {
    Stop();
    thread = std::jthread([handler = std::move(changed)](std::stop_token stop) {
        BlueZWatcher watcher(std::move(stop));
        watcher.Run(handler);
    });
}

void KnownDeviceWatch::Stop() {
    if (!thread.joinable()) return;
    thread.request_stop();
    thread.join();
}

void KnownDeviceWatch::LookAgain() {
    // BlueZ signals every change, renames included.
}

std::string DeviceNameByAddress(std::uint64_t address) {
    for (const DeviceRecord& device : ListKnownDevices().devices) {
        if (device.address == address) return device.name;
    }
    return {};
}
