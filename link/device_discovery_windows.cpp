// windows.h before the Bluetooth API, which relies on its types.
#include <windows.h>
//
#include <bluetoothapis.h>

#include <cwchar>

#include "device_discovery.h"
#include "system_error_text.h"
#include "wide_text_windows.h"

namespace {

// The system checks each record's size against its own and refuses a search that differs.
static_assert(sizeof(BLUETOOTH_DEVICE_INFO) == 560);
static_assert(sizeof(BLUETOOTH_FIND_RADIO_PARAMS) == 4);

// Only the devices the system already knows: no inquiry, which would take seconds and list
// every phone in the classroom.
BLUETOOTH_DEVICE_SEARCH_PARAMS KnownDevicesOf(HANDLE radio) {
    BLUETOOTH_DEVICE_SEARCH_PARAMS search{};
    // 40 in a 64-bit program (32 in a 32-bit one): the radio handle at the end is pointer-sized.
    search.dwSize = sizeof search;
    search.fReturnAuthenticated = TRUE;
    search.fReturnRemembered = TRUE;
    search.fReturnUnknown = FALSE;
    search.fReturnConnected = FALSE;
    search.fIssueInquiry = FALSE;
    search.cTimeoutMultiplier = 0;
    search.hRadio = radio;  // none: every radio
    return search;
}

BLUETOOTH_DEVICE_INFO EmptyDeviceInfo() {
    BLUETOOTH_DEVICE_INFO info{};
    info.dwSize = sizeof info;
    return info;
}

DeviceRecord RecordOf(const BLUETOOTH_DEVICE_INFO& info) {
    const std::size_t length = ::wcsnlen(info.szName, BLUETOOTH_MAX_NAME_SIZE);
    return DeviceRecord{Utf8FromWide({info.szName, length}), info.Address.ullLong & 0xFFFFFFFFFFFF};
}

// Calls found with each device the search finds, in the order the system gives them, until
// found returns false. A search that finds nothing or fails adds nothing.
template <typename Found>
void ForEachKnownDevice(HANDLE radio, Found found) {
    BLUETOOTH_DEVICE_SEARCH_PARAMS search = KnownDevicesOf(radio);
    BLUETOOTH_DEVICE_INFO info = EmptyDeviceInfo();
    const HBLUETOOTH_DEVICE_FIND devices = ::BluetoothFindFirstDevice(&search, &info);
    if (devices == nullptr) return;
    bool more = true;
    while (more && found(info)) {
        info = EmptyDeviceInfo();
        more = ::BluetoothFindNextDevice(devices, &info) != FALSE;
    }
    ::BluetoothFindDeviceClose(devices);
}

}  // namespace

DeviceListing ListKnownDevices() {
    DeviceListing listing;
    BLUETOOTH_FIND_RADIO_PARAMS radioSearch{};
    radioSearch.dwSize = sizeof radioSearch;
    HANDLE radio = nullptr;
    const HBLUETOOTH_RADIO_FIND radios = ::BluetoothFindFirstRadio(&radioSearch, &radio);
    if (radios == nullptr) {
        const DWORD code = ::GetLastError();
        listing.problem = code == ERROR_NO_MORE_ITEMS || code == ERROR_SUCCESS
                              ? "this computer has no Bluetooth adapter"
                              : SystemErrorText(static_cast<int>(code));
        return listing;
    }
    // Radio by radio, in the system's order: a device that two radios know appears once for
    // each, nothing merged or sorted.
    do {
        ForEachKnownDevice(radio, [&](const BLUETOOTH_DEVICE_INFO& info) {
            listing.devices.push_back(RecordOf(info));
            return true;
        });
        ::CloseHandle(radio);
        radio = nullptr;
    } while (::BluetoothFindNextRadio(radios, &radio) != FALSE);
    ::BluetoothFindRadioClose(radios);
    return listing;
}

std::string DeviceNameByAddress(std::uint64_t address) {
    // One search over every radio, not one per radio as the listing makes.
    std::string name;
    ForEachKnownDevice(nullptr, [&](const BLUETOOTH_DEVICE_INFO& info) {
        DeviceRecord record = RecordOf(info);
        if (record.address != address) return true;
        name = std::move(record.name);
        return false;
    });
    return name;
}
