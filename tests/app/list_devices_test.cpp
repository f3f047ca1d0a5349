// `norvane --list-devices` as a script or a teacher runs it: the devices BlueZ knows on standard
// output, one line each, or the reason on standard error and a failing exit status.

#include <gtest/gtest.h>

#include "child_process.h"
#include "dbusmock_bluez.h"
#include "own_program.h"
#include "private_bus.h"

namespace {

TEST(ListDevices, PrintsEachKnownDeviceOnALineOfItsOwn) {
    DbusmockBlueZ bluez;
    ASSERT_EQ(bluez.Start(), "");
    ASSERT_EQ(bluez.AddAdapter("hci0"), "");
    ASSERT_EQ(bluez.AddDevice("hci0", "12:34:56:78:9A:BC", "Buggy 7", DbusmockBlueZ::Known::Paired),
              "");
    ASSERT_EQ(bluez.AddDevice("hci0", "00:1b:dc:0f:00:42", "Buggy 9", DbusmockBlueZ::Known::Paired),
              "");

    ChildProcess program;
    ASSERT_TRUE(program.Start(OwnProgramCommand(NORVANE_PROGRAM, {"--list-devices"}),
                              ChildProcess::ErrorStream::Separate));
    EXPECT_EQ(program.WaitForExit(), 0) << program.Errors();
    EXPECT_EQ(program.Output(), "12:34:56:78:9A:BC Buggy 7\n00:1B:DC:0F:00:42 Buggy 9\n");
    EXPECT_EQ(program.Errors(), "");
}

// Anyone nearby may set a device's name. One that holds a line end would make a second line,
// which a teacher might copy into the service's configuration; one with an escape sequence would
// work the terminal. Each is shown on its one line, every printable character as it came.
TEST(ListDevices, ANameIsShownOnItsOwnLineWhateverItHolds) {
    DbusmockBlueZ bluez;
    ASSERT_EQ(bluez.Start(), "");
    ASSERT_EQ(bluez.AddAdapter("hci0"), "");
    ASSERT_EQ(bluez.AddDevice("hci0", "12:34:56:78:9A:BC", "Buggy 7\n00:11:22:33:44:55 Buggy 9",
                              DbusmockBlueZ::Known::Paired),
              "");
    ASSERT_EQ(
        bluez.AddDevice("hci0", "00:1b:dc:0f:00:42", "\x1b[2J\x1b[31mRob\xC3\xB4t \xE6\xA9\x9F",
                        DbusmockBlueZ::Known::Paired),
        "");

    ChildProcess program;
    ASSERT_TRUE(program.Start(OwnProgramCommand(NORVANE_PROGRAM, {"--list-devices"}),
                              ChildProcess::ErrorStream::Separate));
    EXPECT_EQ(program.WaitForExit(), 0) << program.Errors();
    EXPECT_EQ(program.Output(),
              "12:34:56:78:9A:BC Buggy 7\\x0a00:11:22:33:44:55 Buggy 9\n"
              "00:1B:DC:0F:00:42 \\x1b[2J\\x1b[31mRob\xC3\xB4t \xE6\xA9\x9F\n");
    EXPECT_EQ(program.Errors(), "");
}

TEST(ListDevices, WithoutABusSaysWhyOnStandardErrorAndFails) {
    PrivateBus bus;
    ASSERT_TRUE(bus.Start(false));

    ChildProcess program;
    ASSERT_TRUE(program.Start(OwnProgramCommand(NORVANE_PROGRAM, {"--list-devices"}),
                              ChildProcess::ErrorStream::Separate));
    EXPECT_EQ(program.WaitForExit(), 1);
    EXPECT_EQ(program.Output(), "");
    EXPECT_EQ(program.Errors(),
              "Bluetooth is not available: the system message bus cannot be reached (No such file "
              "or directory)\n");
}

}  // namespace
