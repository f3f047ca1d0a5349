#include "device_discovery.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "bluez/bluez_timeouts.h"
#include "child_process.h"
#include "dbusmock_bluez.h"
#include "private_bus.h"

// Beside DeviceRecord, where gtest looks for them; internal to this file.
static bool operator==(const DeviceRecord& a, const DeviceRecord& b) {
    return a.name == b.name && a.address == b.address;
}

static void PrintTo(const DeviceRecord& record, std::ostream* out) {
    *out << '{' << record.name << ", 0x" << std::hex << record.address << std::dec << '}';
}

namespace {

using namespace std::chrono_literals;

// python3-dbusmock's BlueZ on a bus of our own; the test arranges adapters and devices
// through the mock's control interface.
class MockBlueZ : public ::testing::Test {
  protected:
    using Known = DbusmockBlueZ::Known;

    void SetUp() override { ASSERT_EQ(bluez.Start(), ""); }
    void TearDown() override { bluez.Stop(); }

    void AddAdapter(const char* name) { ASSERT_EQ(bluez.AddAdapter(name), ""); }
    void AddDevice(const char* adapter, const char* address, const char* alias, Known known) {
        ASSERT_EQ(bluez.AddDevice(adapter, address, alias, known), "");
    }

    DbusmockBlueZ bluez;
};

TEST_F(MockBlueZ, NoAdapterGivesAnEmptyListAndSaysWhy) {
    const DeviceListing listing = ListKnownDevices();
    EXPECT_TRUE(listing.devices.empty());
    EXPECT_NE(listing.problem.find("no Bluetooth adapter"), std::string::npos) << listing.problem;
}

TEST_F(MockBlueZ, ListsPairedAndTrustedDevicesButNotOnesOnlySeenInAScan) {
    AddAdapter("hci0");
    AddDevice("hci0", "12:34:56:78:9A:BC", "Buggy 7", Known::Paired);
    AddDevice("hci0", "AA:BB:CC:DD:EE:01", "Somebody's phone", Known::OnlyScanned);
    AddDevice("hci0", "00:1b:dc:0f:00:42", "Headset", Known::Trusted);
    AddAdapter("hci1");  // knows nothing, and says nothing about it

    const DeviceListing listing = ListKnownDevices();
    EXPECT_EQ(listing.problem, "");
    EXPECT_EQ(listing.devices, (std::vector<DeviceRecord>{{"Buggy 7", 0x123456789ABC},
                                                          {"Headset", 0x001BDC0F0042}}));
}

// What a watch has handed over, as the window's thread would take it.
class Listings {
  public:
    void Take(DeviceListing listing) {
        {
            std::scoped_lock guard(lock);
            latest = std::move(listing);
            ++count;
        }
        changed.notify_all();
    }
    // Waits until the latest listing handed over satisfies `wanted`.
    template <typename Wanted>
    bool WaitFor(Wanted wanted, std::chrono::milliseconds bound = 10s) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, bound, [&] { return count > 0 && wanted(latest); });
    }
    int Count() {
        std::scoped_lock guard(lock);
        return count;
    }

  private:
    std::mutex lock;
    std::condition_variable changed;
    DeviceListing latest;
    int count = 0;
};

std::vector<std::string> Names(const DeviceListing& listing) {
    std::vector<std::string> names;
    for (const DeviceRecord& device : listing.devices) names.push_back(device.name);
    return names;
}

TEST_F(MockBlueZ, WatchHandsOverEveryChangeOfTheKnownDevices) {
    AddAdapter("hci0");
    AddDevice("hci0", "12:34:56:78:9A:BC", "Buggy 7", Known::Paired);
    Listings seen;
    KnownDeviceWatch watch;
    watch.Start([&seen](DeviceListing listing) { seen.Take(std::move(listing)); });
    using List = std::vector<std::string>;
    EXPECT_TRUE(seen.WaitFor([](const DeviceListing& l) { return Names(l) == List{"Buggy 7"}; }));

    // Seen in a scan only: not known, so not listed until it is paired.
    AddDevice("hci0", "00:11:22:33:44:55", "Buggy 12", Known::OnlyScanned);
    ASSERT_EQ(bluez.RenameDevice("hci0", "12:34:56:78:9A:BC", "Classroom buggy"), "");
    EXPECT_TRUE(
        seen.WaitFor([](const DeviceListing& l) { return Names(l) == List{"Classroom buggy"}; }));
    ASSERT_EQ(bluez.PairDevice("hci0", "00:11:22:33:44:55"), "");
    EXPECT_TRUE(seen.WaitFor([](const DeviceListing& l) {
        return Names(l) == List{"Classroom buggy", "Buggy 12"};
    }));
    ASSERT_EQ(bluez.RemoveDevice("hci0", "12:34:56:78:9A:BC"), "");
    EXPECT_TRUE(seen.WaitFor([](const DeviceListing& l) { return Names(l) == List{"Buggy 12"}; }));
    ASSERT_EQ(bluez.RemoveAdapter("hci0"), "");
    EXPECT_TRUE(seen.WaitFor([](const DeviceListing& l) {
        return l.devices.empty() && l.problem == "this computer has no Bluetooth adapter";
    }));

    // Once stopped, nothing more comes.
    watch.Stop();
    const int handed = seen.Count();
    AddAdapter("hci1");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(seen.Count(), handed);
}

TEST(KnownDeviceWatchWithoutABus, SaysWhyOnceAndStops) {
    PrivateBus bus;
    ASSERT_TRUE(bus.Start(false));
    Listings seen;
    KnownDeviceWatch watch;
    watch.Start([&seen](DeviceListing listing) { seen.Take(std::move(listing)); });
    EXPECT_TRUE(seen.WaitFor([](const DeviceListing& l) {
        return l.problem.find("system message bus") != std::string::npos;
    }));
    watch.Stop();
    EXPECT_EQ(seen.Count(), 1);
}

TEST_F(MockBlueZ, DeviceKnownToTwoAdaptersIsListedOncePerAdapterFirstAdapterFirst) {
    AddAdapter("hci0");
    AddAdapter("hci1");
    // hci1 learns of the robot first, so the objects come in the order hci1's device, hci0's.
    AddDevice("hci1", "12:34:56:78:9A:BC", "Buggy seen by hci1", Known::Paired);
    AddDevice("hci0", "12:34:56:78:9A:BC", "Buggy seen by hci0", Known::Paired);

    const DeviceListing listing = ListKnownDevices();
    EXPECT_EQ(listing.problem, "");
    EXPECT_EQ(listing.devices, (std::vector<DeviceRecord>{{"Buggy seen by hci0", 0x123456789ABC},
                                                          {"Buggy seen by hci1", 0x123456789ABC}}));
}

TEST_F(MockBlueZ, DeviceNameByAddressLooksAtEveryAdapterEachTime) {
    AddAdapter("hci0");
    AddAdapter("hci1");
    AddDevice("hci0", "12:34:56:78:9A:BC", "Buggy 7", Known::Paired);
    AddDevice("hci1", "00:1B:DC:0F:00:42", "Buggy 9", Known::Paired);
    AddDevice("hci0", "AA:BB:CC:DD:EE:01", "Somebody's phone", Known::OnlyScanned);

    struct Row {
        const char* label;
        std::uint64_t address;
        const char* name;
    } const rows[] = {
        {"known to the first adapter", 0x123456789ABC, "Buggy 7"},
        {"known to the second adapter", 0x001BDC0F0042, "Buggy 9"},
        {"only seen in a scan", 0xAABBCCDDEE01, ""},
        {"unknown", 0x665544332211, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(DeviceNameByAddress(row.address), row.name);
    }

    // Nothing is cached: a device paired after the first look is found by the next.
    AddDevice("hci1", "66:55:44:33:22:11", "Buggy 12", Known::Paired);
    EXPECT_EQ(DeviceNameByAddress(0x665544332211), "Buggy 12");
}

TEST(DeviceDiscoveryWithoutBlueZ, EmptyListWithAReason) {
    struct Row {
        const char* label;
        bool startDaemon;
        const char* reasonPart;
    } const rows[] = {
        {"no system bus", false, "system message bus"},
        {"a bus without bluetoothd", true, "bluetoothd"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        PrivateBus bus;
        ASSERT_TRUE(bus.Start(row.startDaemon));
        const DeviceListing listing = ListKnownDevices();
        EXPECT_TRUE(listing.devices.empty());
        EXPECT_NE(listing.problem.find(row.reasonPart), std::string::npos) << listing.problem;
        EXPECT_EQ(DeviceNameByAddress(0x123456789ABC), "");
    }
}

TEST(DeviceDiscoveryWithoutBlueZ, StalledBluetoothServiceIsGivenUpOn) {
    PrivateBus bus;
    ASSERT_TRUE(bus.Start());
    ChildProcess fake;
    ASSERT_TRUE(fake.Start({"/usr/bin/python3", FAKE_BLUEZ_SCRIPT, "--stall-object-manager"}));
    ASSERT_TRUE(fake.WaitForLine("READY", 15s));

    const auto started = std::chrono::steady_clock::now();
    const DeviceListing listing = ListKnownDevices();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(fake.WaitForLine("STALLED", 1s)) << "the call never reached the service";
    EXPECT_TRUE(listing.devices.empty());
    EXPECT_NE(listing.problem.find("did not answer"), std::string::npos) << listing.problem;
    EXPECT_LT(took, std::chrono::microseconds(BLUEZ_CALL_TIMEOUT_USEC) + 3s);
}

}  // namespace
