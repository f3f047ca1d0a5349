/*
 * Tests ListKnownDevices and DeviceNameByAddress against a fake Bluetooth API. A test arranges
 * radios and their devices, calls the code, and compares the result with what was arranged; the
 * fake's record then shows which searches were made and whether handles were closed. Arrangement
 * and record are reached through free functions and shared by the tests, so the fixture arranges
 * an empty set after each one.
 */
#include "device_discovery.h"

#include <gtest/gtest.h>

#include "fake_bluetooth_api.h"
#include "system_error_text.h"

// Beside DeviceRecord, where gtest looks for them; internal to this file.
static bool operator==(const DeviceRecord& a, const DeviceRecord& b) {
    // Both fields count, so a listing with the right addresses under the wrong names still fails.
    return a.name == b.name && a.address == b.address;
}

// The stream goes back to decimal afterwards, or later numbers in the same failure message would
// appear in hex.
static void PrintTo(const DeviceRecord& record, std::ostream* out) {
    *out << '{' << record.name << ", 0x" << std::hex << record.address << std::dec << '}';
}

namespace {

using Records = std::vector<DeviceRecord>;

FakeDevice Paired(std::wstring name, std::uint64_t address) {
    // The three flags are remembered, authenticated and connected, in that order: a paired device
    // has the first two and need not be connected.
    return FakeDevice{std::move(name), address, true, true, false};
}

class FakeBluetooth : public ::testing::Test {
  protected:
    void TearDown() override { FakeBluetoothArrange({}); }

    // Every search the code started is closed again, and every radio handle it got as well.
    static void ExpectEverythingClosed() {
        const FakeBluetoothCalls& calls = FakeBluetoothRecorded();
        EXPECT_EQ(calls.openRadioSearches, 0);
        EXPECT_EQ(calls.openDeviceSearches, 0);
        EXPECT_EQ(calls.badCloses, 0);
        for (const HANDLE radio : calls.radioHandlesGiven) {
            DWORD flags = 0;
            // The system refuses to describe a handle that has been closed, so a failing call here
            // is the proof that the code closed it.
            EXPECT_FALSE(::GetHandleInformation(radio, &flags)) << "radio handle left open";
        }
    }
};

TEST_F(FakeBluetooth, DeviceKnownToTwoRadiosIsListedOncePerRadioFirstRadioFirst) {
    FakeBluetoothArrange({
        FakeRadio{
            {Paired(L"Buggy seen by radio 1", 0x123456789ABC), Paired(L"Headset", 0x001BDC0F0042)}},
        FakeRadio{{Paired(L"Buggy seen by radio 2", 0x123456789ABC)}},
    });

    const DeviceListing listing = ListKnownDevices();
    EXPECT_EQ(listing.problem, "");
    // Two devices on the first radio and one on the second give three entries: the shared address
    // is not merged, and each entry keeps the name its own radio knows.
    EXPECT_EQ(listing.devices, (Records{{"Buggy seen by radio 1", 0x123456789ABC},
                                        {"Headset", 0x001BDC0F0042},
                                        {"Buggy seen by radio 2", 0x123456789ABC}}));
    ExpectEverythingClosed();
    // Each radio searched on its own, for the devices the system knows, without an inquiry.
    const FakeBluetoothCalls& calls = FakeBluetoothRecorded();
    // These assertions end the test on a wrong count, because the loop below indexes both lists.
    ASSERT_EQ(calls.deviceSearches.size(), 2u);
    ASSERT_EQ(calls.radioHandlesGiven.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const BLUETOOTH_DEVICE_SEARCH_PARAMS& search = calls.deviceSearches[i];
        // A null radio would mean a search across all radios, which could not tell whose device
        // was found.
        EXPECT_EQ(search.hRadio, calls.radioHandlesGiven[i]);
        EXPECT_TRUE(search.fReturnAuthenticated);
        EXPECT_TRUE(search.fReturnRemembered);
        EXPECT_FALSE(search.fReturnUnknown);
        EXPECT_FALSE(search.fReturnConnected);
        // An inquiry scans the air for nearby devices and takes seconds; the timeout multiplier
        // matters just for that, so it stays 0.
        EXPECT_FALSE(search.fIssueInquiry);
        EXPECT_EQ(search.cTimeoutMultiplier, 0);
    }
}

TEST_F(FakeBluetooth, ListsRememberedAndAuthenticatedDevicesButNotOnesOnlyConnectedOrSeen) {
    // No device has more than one flag set, so each flag is tried by itself: remembered or
    // authenticated is enough to be listed, connected is not.
    FakeBluetoothArrange({FakeRadio{{
        FakeDevice{L"Remembered", 0x0000000000A1, true, false, false},
        FakeDevice{L"Seen in a scan", 0x0000000000A2, false, false, false},
        FakeDevice{L"Authenticated", 0x0000000000A3, false, true, false},
        FakeDevice{L"Connected, never paired", 0x0000000000A4, false, false, true},
    }}});

    const DeviceListing listing = ListKnownDevices();
    EXPECT_EQ(listing.problem, "");
    EXPECT_EQ(listing.devices,
              (Records{{"Remembered", 0x0000000000A1}, {"Authenticated", 0x0000000000A3}}));
    ExpectEverythingClosed();
}

TEST_F(FakeBluetooth, NamesAndAddressesCrossIntact) {
    FakeBluetoothArrange({FakeRadio{{
        Paired(L"B\u00fcggy \u2603 \U0001D11E", 0x123456789ABC),
        Paired(std::wstring(247, L'x'), 0xFFFFFFFFFFFF),
    }}});

    const DeviceListing listing = ListKnownDevices();
    EXPECT_EQ(listing.devices,
              (Records{{"B\xc3\xbcggy \xe2\x98\x83 \xf0\x9d\x84\x9e", 0x123456789ABC},
                       {std::string(247, 'x'), 0xFFFFFFFFFFFF}}));
}

TEST_F(FakeBluetooth, RadioWhoseSearchFailsAddsNothingAndTheOthersStillCount) {
    // The failing radio comes first, so the test shows that the loop goes on past it and past a
    // radio that knows no device. One radio that can be searched is enough for problem to stay
    // empty.
    FakeBluetoothArrange({
        FakeRadio{{Paired(L"Never listed", 0x0000000000B1)}, ERROR_DEVICE_NOT_CONNECTED},
        FakeRadio{{}},  // knows no device
        FakeRadio{{Paired(L"Buggy 7", 0x123456789ABC)}},
    });

    const DeviceListing listing = ListKnownDevices();
    EXPECT_EQ(listing.problem, "");
    EXPECT_EQ(listing.devices, (Records{{"Buggy 7", 0x123456789ABC}}));
    // All three radios were opened, the failing one included, and the check below wants its handle
    // closed as well.
    EXPECT_EQ(FakeBluetoothRecorded().radioHandlesGiven.size(), 3u);
    ExpectEverythingClosed();
}

TEST_F(FakeBluetooth, WithoutAWorkingRadioTheListIsEmptyAndSaysWhy) {
    struct Row {
        const char* label;
        DWORD radioSearchError;
        std::string problem;
    };
    const Row rows[] = {
        {"no radio", 0, "this computer has no Bluetooth adapter"},
        // Wine's stub, and a system without the Bluetooth stack.
        {"API not implemented", ERROR_CALL_NOT_IMPLEMENTED,
         SystemErrorText(ERROR_CALL_NOT_IMPLEMENTED)},
        {"service stopped", ERROR_SERVICE_NOT_ACTIVE, SystemErrorText(ERROR_SERVICE_NOT_ACTIVE)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Arranging anew for each row replaces the radio search's error; 0 stands for a search
        // that runs normally and finds no radio.
        FakeBluetoothArrange({}, row.radioSearchError);
        const DeviceListing listing = ListKnownDevices();
        EXPECT_TRUE(listing.devices.empty());
        EXPECT_EQ(listing.problem, row.problem);
        // Not covered by the comparison above: if SystemErrorText gave an empty text, both sides
        // would be empty and still match.
        EXPECT_FALSE(listing.problem.empty());
        ExpectEverythingClosed();
    }
}

TEST_F(FakeBluetooth, DeviceNameByAddressSearchesEveryRadioOnceAndClosesTheSearch) {
    FakeBluetoothArrange({
        FakeRadio{{Paired(L"Buggy 7", 0x123456789ABC)}},
        FakeRadio{{Paired(L"Buggy 9", 0x001BDC0F0042), Paired(L"Buggy 9 again", 0x001BDC0F0042)}},
    });
    struct Row {
        const char* label;
        std::uint64_t address;
        std::string name;
    };
    const Row rows[] = {
        {"known to the first radio", 0x123456789ABC, "Buggy 7"},
        {"known to the second radio, first match wins", 0x001BDC0F0042, "Buggy 9"},
        {"unknown", 0xAABBCCDDEE01, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The radios are arranged once for all rows, so the record carries over from row to row
        // and the test looks at the increase.
        const std::size_t searchesBefore = FakeBluetoothRecorded().deviceSearches.size();
        EXPECT_EQ(DeviceNameByAddress(row.address), row.name);
        const FakeBluetoothCalls& calls = FakeBluetoothRecorded();
        ASSERT_EQ(calls.deviceSearches.size(), searchesBefore + 1);
        // A null radio covers every radio in a single search, which is why the second radio's
        // device is found with just one search more.
        EXPECT_EQ(calls.deviceSearches.back().hRadio, nullptr);
        EXPECT_FALSE(calls.deviceSearches.back().fIssueInquiry);
        // The first match ends the lookup early in some rows, and the search must be closed on
        // that way out too.
        ExpectEverythingClosed();
    }
}

TEST_F(FakeBluetooth, DeviceNameByAddressWithoutRadioIsEmpty) {
    FakeBluetoothArrange({});
    // Having no radio gives the same empty name as an unknown address; the caller cannot tell the
    // two apart.
    EXPECT_EQ(DeviceNameByAddress(0x123456789ABC), "");
    ExpectEverythingClosed();
}

}  // namespace
