#include "fake_bluetooth_api.h"

#include <algorithm>
#include <memory>
#include <set>

namespace {

struct RadioSearch {
    std::size_t next = 0;  // the radio the next call hands out
};

struct DeviceSearch {
    std::vector<FakeDevice> found;
    std::size_t next = 0;
};

struct FakeState {
    std::vector<FakeRadio> radios;
    DWORD radioSearchError = 0;
    // The handle most recently given for each radio (Windows may reuse a closed handle's value).
    std::vector<std::pair<HANDLE, std::size_t>> radioOfHandle;
    std::set<RadioSearch*> radioSearches;
    std::set<DeviceSearch*> deviceSearches;
    FakeBluetoothCalls calls;
};

FakeState& State() {
    static FakeState state;
    return state;
}

HANDLE GiveRadio(std::size_t index) {
    // A real kernel handle, so that the code's CloseHandle closes it and the test can tell.
    const HANDLE radio = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FakeState& state = State();
    std::erase_if(state.radioOfHandle, [&](const auto& entry) { return entry.first == radio; });
    state.radioOfHandle.emplace_back(radio, index);
    state.calls.radioHandlesGiven.push_back(radio);
    return radio;
}

bool Wanted(const FakeDevice& device, const BLUETOOTH_DEVICE_SEARCH_PARAMS& search) {
    const bool unknown = !device.remembered && !device.authenticated;
    return (device.remembered && search.fReturnRemembered) ||
           (device.authenticated && search.fReturnAuthenticated) ||
           (device.connected && search.fReturnConnected) || (unknown && search.fReturnUnknown);
}

void Fill(const FakeDevice& device, BLUETOOTH_DEVICE_INFO& info) {
    info.Address.ullLong = device.address;
    info.fRemembered = device.remembered;
    info.fAuthenticated = device.authenticated;
    info.fConnected = device.connected;
    const std::size_t length =
        std::min<std::size_t>(device.name.size(), BLUETOOTH_MAX_NAME_SIZE - 1);
    std::copy_n(device.name.data(), length, info.szName);
    info.szName[length] = L'\0';
}

HBLUETOOTH_DEVICE_FIND Fail(DWORD code) {
    ::SetLastError(code);
    return nullptr;
}

}  // namespace

void FakeBluetoothArrange(std::vector<FakeRadio> radios, DWORD radioSearchError) {
    FakeState& state = State();
    for (RadioSearch* search : state.radioSearches) delete search;
    for (DeviceSearch* search : state.deviceSearches) delete search;
    state = FakeState{};
    state.radios = std::move(radios);
    state.radioSearchError = radioSearchError;
}

const FakeBluetoothCalls& FakeBluetoothRecorded() {
    FakeState& state = State();
    state.calls.openRadioSearches = static_cast<int>(state.radioSearches.size());
    state.calls.openDeviceSearches = static_cast<int>(state.deviceSearches.size());
    return state.calls;
}

HBLUETOOTH_RADIO_FIND WINAPI BluetoothFindFirstRadio(BLUETOOTH_FIND_RADIO_PARAMS* params,
                                                     HANDLE* radio) {
    FakeState& state = State();
    if (params == nullptr || radio == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (params->dwSize != sizeof *params) return Fail(ERROR_REVISION_MISMATCH);
    if (state.radioSearchError != 0) return Fail(state.radioSearchError);
    if (state.radios.empty()) return Fail(ERROR_NO_MORE_ITEMS);
    auto* search = new RadioSearch;
    state.radioSearches.insert(search);
    *radio = GiveRadio(search->next++);
    return search;
}

WINBOOL WINAPI BluetoothFindNextRadio(HBLUETOOTH_RADIO_FIND find, HANDLE* radio) {
    FakeState& state = State();
    auto* search = static_cast<RadioSearch*>(find);
    if (!state.radioSearches.contains(search) || radio == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (search->next >= state.radios.size()) {
        ::SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    *radio = GiveRadio(search->next++);
    return TRUE;
}

WINBOOL WINAPI BluetoothFindRadioClose(HBLUETOOTH_RADIO_FIND find) {
    FakeState& state = State();
    auto* search = static_cast<RadioSearch*>(find);
    if (state.radioSearches.erase(search) == 0) {
        ++state.calls.badCloses;
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete search;
    return TRUE;
}

HBLUETOOTH_DEVICE_FIND WINAPI BluetoothFindFirstDevice(BLUETOOTH_DEVICE_SEARCH_PARAMS* params,
                                                       BLUETOOTH_DEVICE_INFO* info) {
    FakeState& state = State();
    if (params == nullptr || info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    state.calls.deviceSearches.push_back(*params);
    if (params->dwSize != sizeof *params || info->dwSize != sizeof *info)
        return Fail(ERROR_REVISION_MISMATCH);

    std::vector<std::size_t> searched;
    if (params->hRadio == nullptr) {
        for (std::size_t i = 0; i < state.radios.size(); ++i) searched.push_back(i);
    } else {
        const auto entry = std::find_if(state.radioOfHandle.rbegin(), state.radioOfHandle.rend(),
                                        [&](const auto& e) { return e.first == params->hRadio; });
        DWORD flags = 0;
        if (entry == state.radioOfHandle.rend() || !::GetHandleInformation(params->hRadio, &flags))
            return Fail(ERROR_INVALID_HANDLE);
        searched.push_back(entry->second);
    }
    auto found = std::make_unique<DeviceSearch>();
    for (const std::size_t index : searched) {
        const FakeRadio& radio = state.radios[index];
        if (radio.deviceSearchError != 0) {
            if (params->hRadio != nullptr) return Fail(radio.deviceSearchError);
            continue;
        }
        for (const FakeDevice& device : radio.devices)
            if (Wanted(device, *params)) found->found.push_back(device);
    }
    if (found->found.empty()) return Fail(ERROR_NO_MORE_ITEMS);
    Fill(found->found[found->next++], *info);
    state.deviceSearches.insert(found.get());
    return found.release();
}

WINBOOL WINAPI BluetoothFindNextDevice(HBLUETOOTH_DEVICE_FIND find, BLUETOOTH_DEVICE_INFO* info) {
    FakeState& state = State();
    auto* search = static_cast<DeviceSearch*>(find);
    if (!state.deviceSearches.contains(search) || info == nullptr || info->dwSize != sizeof *info) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (search->next >= search->found.size()) {
        ::SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    Fill(search->found[search->next++], *info);
    return TRUE;
}

WINBOOL WINAPI BluetoothFindDeviceClose(HBLUETOOTH_DEVICE_FIND find) {
    FakeState& state = State();
    auto* search = static_cast<DeviceSearch*>(find);
    if (state.deviceSearches.erase(search) == 0) {
        ++state.calls.badCloses;
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete search;
    return TRUE;
}
