#include "robot_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loopback_client.h"
#include "service_owner_double.h"
#include "system_error_text.h"
#include "virtual_buggy.h"

namespace {

using namespace std::chrono_literals;
using Packet = std::vector<std::uint8_t>;

const Packet STOP{0x00, 0x05, 0x00, 0x00, 0x00, 0x00};
const std::string STOPPED_LINE(RobotService::MOTORS_STOPPED_LINE);

class RobotServiceTest : public testing::Test {
  protected:
    void SetUp() override {
        service.AttachSimulator(&buggy);
        ASSERT_TRUE(service.StartBridge({"0", {}}));
    }
    void ConnectBuggy() {
        service.Connect(LinkTarget::Simulator());
        ASSERT_TRUE(owner.RunUntil([this] { return !owner.outcomes.empty(); }));
        ASSERT_EQ(owner.outcomes, std::vector<bool>{true});
    }
    std::string Ask(const std::string& path) {
        EXPECT_TRUE(editor.Send(Get(path)));
        return editor.ReadAnswer().value_or("<no answer>");
    }
    [[nodiscard]] long Count(const std::string& line) const {
        return std::count(owner.pane.texts.begin(), owner.pane.texts.end(), line);
    }

    VirtualBuggy buggy{{.ackTiming = AckTiming::Never}};  // its moves never end
    ServiceOwnerDouble owner;
    RobotService service{owner.log, owner};
    LoopbackClient editor;
};

// With the program gone nothing stops a robot the editors set running: however the program
// lets go of it, SetMotors 0 0 is the last thing it gets. Regression: Disconnect, closing the
// window and SIGTERM closed the link and sent nothing.
TEST_F(RobotServiceTest, LettingGoStopsTheMotorsWheneverTheyMayRun) {
    struct Row {
        const char* label;
        std::vector<std::string> asked;  // by the editor before the robot is let go
        bool byStop;                     // the program's stop, else a disconnect
        bool stopOwed;
    };
    const Row rows[] = {
        {"motors set running, then a disconnect", {"/SetMotors/80/80"}, false, true},
        {"motors set running, then the program stops", {"/SetMotors/80/80"}, true, true},
        {"a move not yet done", {"/Forwards/1/100"}, false, true},
        {"motors stopped by the editor itself",
         {"/SetMotors/80/80", "/SetMotors/0/0"},
         false,
         false},
        {"polls only", {"/poll", "/poll"}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (service.Bridge().BoundPort() == 0) {
            ASSERT_TRUE(service.StartBridge({"0", {}}));
        }
        const std::size_t base = buggy.ReceivedPackets().size();
        ConnectBuggy();
        owner.outcomes.clear();
        ASSERT_TRUE(editor.Connect(service.Bridge().BoundPort()));
        for (const std::string& path : row.asked) {
            if (path.starts_with("/Forwards")) {
                ASSERT_TRUE(editor.Send(Get(path)));  // answered only at its bound
            } else {
                (void)Ask(path);
            }
        }
        // The version request, then one packet for each request (a poll's frame request).
        const std::size_t before = base + 1 + row.asked.size();
        ASSERT_EQ(buggy.WaitForPackets(before, 2s).size(), before);
        owner.pane.texts.clear();

        if (row.byStop) {
            service.Stop();
        } else {
            EXPECT_TRUE(service.Disconnect());
        }
        const std::vector<Packet> received = buggy.ReceivedPackets();
        if (row.stopOwed) {
            ASSERT_EQ(received.size(), before + 1);
            EXPECT_EQ(received.back(), STOP);
        } else {
            EXPECT_EQ(received.size(), before) << "the robot was sent something after all";
        }
        EXPECT_EQ(Count(STOPPED_LINE), row.stopOwed ? 1 : 0);
        // Said before the link's own lines, which close the story.
        ASSERT_GE(owner.pane.texts.size(), 2u);
        EXPECT_EQ(owner.pane.texts.back(), "Disconnected\r\n");
        EXPECT_FALSE(service.LinkOpen());
        editor.Close();
    }
}

// A robot that has gone cannot be told anything: the service says nothing of its motors.
TEST_F(RobotServiceTest, ARobotLostWhileItsMotorsRunIsDroppedByTheServiceItself) {
    service.KeepTrying(true);
    ConnectBuggy();
    ASSERT_TRUE(editor.Connect(service.Bridge().BoundPort()));
    (void)Ask("/SetMotors/80/80");
    owner.pane.texts.clear();

    buggy.CloseStreams();
    ASSERT_TRUE(owner.RunUntil([this] { return owner.drops == 1; }));
    EXPECT_EQ(owner.pane.texts,
              (std::vector<std::string>{SystemErrorText(LINK_CLOSED_BY_ROBOT) + "\r\n",
                                        "Disconnected\r\n", "Trying again in 3 seconds\r\n"}));
    EXPECT_EQ(owner.retries, std::vector<std::chrono::milliseconds>{3s});
    EXPECT_FALSE(service.LinkOpen());
    // A second notice of the same failure finds the link closed.
    service.PostLinkError(LINK_CLOSED_BY_ROBOT);
    owner.RunPosted();
    EXPECT_EQ(owner.drops, 1);
    EXPECT_EQ(Count(STOPPED_LINE), 0);
}

// The bridge's news comes on its own thread and reaches the owner on its own.
TEST_F(RobotServiceTest, TheOwnerHearsWhoIsAsking) {
    ASSERT_TRUE(editor.Connect(service.Bridge().BoundPort()));
    (void)Ask("/poll");
    ASSERT_TRUE(owner.RunUntil([this] { return !owner.asked.empty(); }));
    EXPECT_EQ(owner.asked.front(), (EditorsAsking{true, false}));
}

}  // namespace
