#pragma once

#include <windows.h>
//
#include <bluetoothapis.h>

#include <cstdint>
#include <string>
#include <vector>

// A stand-in for the system's Bluetooth API: the test arranges radios and the devices each
// knows, the code under test calls the real function names, and the fake answers as Windows
// documents it (records checked for their size, devices filtered by the search's flags).

struct FakeDevice {
    std::wstring name;
    std::uint64_t address = 0;
    bool remembered = false;
    bool authenticated = false;
    bool connected = false;
};

struct FakeRadio {
    std::vector<FakeDevice> devices;
    DWORD deviceSearchError = 0;  // not 0: a device search on this radio fails with it
};

// Replaces what the fake knows. radioSearchError not 0: the radio search fails with it.
void FakeBluetoothArrange(std::vector<FakeRadio> radios, DWORD radioSearchError = 0);

// What the code under test did since the last FakeBluetoothArrange.
struct FakeBluetoothCalls {
    std::vector<HANDLE> radioHandlesGiven;
    std::vector<BLUETOOTH_DEVICE_SEARCH_PARAMS> deviceSearches;
    int openRadioSearches = 0;   // started and not yet closed
    int openDeviceSearches = 0;  // started and not yet closed
    int badCloses = 0;           // a close of a search that was not open
};
[[nodiscard]] const FakeBluetoothCalls& FakeBluetoothRecorded();
