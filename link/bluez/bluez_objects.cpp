#include "bluez/bluez_objects.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "bluetooth_address.h"
#include "bluez/bluez_timeouts.h"

namespace {

constexpr char ADAPTER_INTERFACE[] = "org.bluez.Adapter1";
constexpr char DEVICE_INTERFACE[] = "org.bluez.Device1";

// Reads a variant holding one basic value of the given type; a variant of any other type is
// skipped, because BlueZ versions (and mocks) do not all agree on every property's type.
// Returns 1 when read, 0 when skipped, negative on a malformed message.
int ReadVariantBasic(sd_bus_message* m, char type, void* value) {
    const char signature[2] = {type, '\0'};
    char kind = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &kind, &contents);
    if (r < 0) return r;
    if (kind != SD_BUS_TYPE_VARIANT || contents == nullptr || std::strcmp(contents, signature) != 0)
        return sd_bus_message_skip(m, "v") < 0 ? -EBADMSG : 0;
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, signature)) < 0) return r;
    if ((r = sd_bus_message_read_basic(m, type, value)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    return 1;
}

int ReadVariantText(sd_bus_message* m, char type, std::string& text) {
    const char* value = nullptr;
    const int r = ReadVariantBasic(m, type, &value);
    if (r > 0) text = value;
    return r;
}

int ReadVariantFlag(sd_bus_message* m, bool& flag) {
    int value = 0;
    const int r = ReadVariantBasic(m, SD_BUS_TYPE_BOOLEAN, &value);
    if (r > 0) flag = flag || value != 0;
    return r;
}

// The a{sv} of one org.bluez.Device1.
int ReadDeviceProperties(sd_bus_message* m, BlueZDevice& device) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &key)) < 0) return r;
        const std::string_view name = key;
        if (name == "Address") {
            std::string text;
            r = ReadVariantText(m, SD_BUS_TYPE_STRING, text);
            if (r > 0) {
                const auto address = ParseBluetoothAddress(text);
                device.hasAddress = address.has_value();
                if (address) device.address = *address;
            }
        } else if (name == "Alias") {
            r = ReadVariantText(m, SD_BUS_TYPE_STRING, device.alias);
        } else if (name == "Adapter") {
            r = ReadVariantText(m, SD_BUS_TYPE_OBJECT_PATH, device.adapterPath);
        } else if (name == "Paired" || name == "Trusted" || name == "Bonded") {
            r = ReadVariantFlag(m, device.remembered);
        } else {
            r = sd_bus_message_skip(m, "v");
        }
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// One object: its path and the a{sa{sv}} of its interfaces.
int ReadObject(sd_bus_message* m, BlueZObjects& objects) {
    const char* path = nullptr;
    int r = sd_bus_message_read_basic(m, SD_BUS_TYPE_OBJECT_PATH, &path);
    if (r < 0) return r;
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
        const char* interface = nullptr;
        if ((r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &interface)) < 0) return r;
        if (std::strcmp(interface, DEVICE_INTERFACE) == 0) {
            BlueZDevice device;
            device.path = path;
            if ((r = ReadDeviceProperties(m, device)) < 0) return r;
            // BlueZ always names the adapter; the object's parent is the same thing.
            if (device.adapterPath.empty())
                device.adapterPath = device.path.substr(0, device.path.rfind('/'));
            objects.devices.push_back(std::move(device));
        } else {
            if (std::strcmp(interface, ADAPTER_INTERFACE) == 0)
                objects.adapterPaths.emplace_back(path);
            if ((r = sd_bus_message_skip(m, "a{sv}")) < 0) return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// GetManagedObjects' answer: 0, or -EBADMSG when it cannot be read.
int ParseBlueZObjects(sd_bus_message* m, BlueZObjects& objects) {
    int r = 0;
    BlueZObjects read;
    if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}")) < 0)
        return -EBADMSG;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}")) > 0) {
        if (ReadObject(m, read) < 0 || sd_bus_message_exit_container(m) < 0) return -EBADMSG;
    }
    if (r < 0 || sd_bus_message_exit_container(m) < 0) return -EBADMSG;
    objects = std::move(read);
    return 0;
}

}  // namespace

int ReadBlueZObjects(sd_bus* bus, const WaitLimits& limits, BlueZObjects& objects,
                     SdBusError& error) {
    sd_bus_message* rawCall = nullptr;
    int r =
        sd_bus_message_new_method_call(bus, &rawCall, BLUEZ_SERVICE, "/",
                                       "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    const SdBusMessage call{rawCall};
    if (r < 0) return r;
    SdBusMessage reply;
    r = CallWithin(bus, call.get(),
                   BusClock::now() + std::chrono::microseconds(BLUEZ_CALL_TIMEOUT_USEC), limits,
                   reply, error);
    if (r < 0) return r;
    return ParseBlueZObjects(reply.get(), objects);
}

std::string DescribeBusFailure(int result, const SdBusError& error) {
    if (error.has(SD_BUS_ERROR_SERVICE_UNKNOWN) || error.has(SD_BUS_ERROR_NAME_HAS_NO_OWNER))
        return "the Bluetooth service (bluetoothd) is not running";
    if (error.has(SD_BUS_ERROR_NO_REPLY) || error.has(SD_BUS_ERROR_TIMEOUT) || result == -ETIMEDOUT)
        return "the Bluetooth service did not answer in time";
    if (error.isSet())
        return "the Bluetooth service reported an error (" + error.name() + ": " + error.message() +
               ")";
    if (result == -EBADMSG) return "the Bluetooth service gave an answer that cannot be read";
    return std::string("the system message bus cannot be reached (") + std::strerror(-result) + ")";
}
