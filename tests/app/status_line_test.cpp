#include "status_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StatusLine, SaysTheRobotAndTheEditorsInPlainWords) {
    // Plain pointers, the state built per row: an array of aggregates holding strings trips
    // GCC 12's -Wmaybe-uninitialized in optimised builds.
    struct Row {
        const char* label;
        RobotStatus robot;
        const char* robotName;
        EditorsAsking editors;
        const char* text;
    };
    const EditorsAsking nobody{false, false};
    const EditorsAsking scratch2{true, false};
    const EditorsAsking scratch3{false, true};
    const EditorsAsking both{true, true};
    const Row rows[] = {
        {"at start", RobotStatus::NotConnected, "", nobody,
         "Not connected \xC2\xB7 No Scratch editor is asking Norvane yet"},
        {"a name kept from before is not shown", RobotStatus::NotConnected, "Buggy Red", nobody,
         "Not connected \xC2\xB7 No Scratch editor is asking Norvane yet"},
        {"connecting", RobotStatus::Connecting, "Buggy Red", nobody,
         "Connecting to Buggy Red... \xC2\xB7 No Scratch editor is asking Norvane yet"},
        {"connected", RobotStatus::Connected, "Buggy Red", nobody,
         "Connected to Buggy Red \xC2\xB7 No Scratch editor is asking Norvane yet"},
        {"Scratch 2 asks", RobotStatus::Connected, "Buggy Red", scratch2,
         "Connected to Buggy Red \xC2\xB7 Scratch 2 editor: asking"},
        {"Scratch 3 asks", RobotStatus::Connected, "Buggy Red", scratch3,
         "Connected to Buggy Red \xC2\xB7 Scratch 3: asking"},
        {"both ask", RobotStatus::Connected, "Buggy Red", both,
         "Connected to Buggy Red \xC2\xB7 Scratch 2 editor: asking \xC2\xB7 Scratch 3: asking"},
        {"an editor asks with no robot", RobotStatus::NotConnected, "", scratch2,
         "Not connected \xC2\xB7 Scratch 2 editor: asking"},
        {"a name in other scripts and with markup, as it is", RobotStatus::Connecting,
         "B\xC3\xBCggy <b>&amp;", scratch3,
         "Connecting to B\xC3\xBCggy <b>&amp;... \xC2\xB7 Scratch 3: asking"},
        // Anyone nearby may name a device: a line end in the name would start another line.
        {"control characters in a name, as escapes", RobotStatus::Connected,
         "Buggy\r\nNot connected\x1b[8m", nobody,
         "Connected to Buggy\\x0d\\x0aNot connected\\x1b[8m \xC2\xB7 No Scratch editor is asking "
         "Norvane yet"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const StatusLineState state{row.robot, row.robotName, row.editors};
        EXPECT_EQ(StatusLineText(state), row.text);
    }
}

}  // namespace
