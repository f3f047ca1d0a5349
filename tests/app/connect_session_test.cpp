#include "connect_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_test_support.h"
#include "service_owner_double.h"
#include "system_error_text.h"
#include "wire_protocol.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const Bytes VERSION_REQUEST(OP_GET_API_VERSION.begin(), OP_GET_API_VERSION.end());

class ConnectSessionTest : public testing::Test {
  protected:
    void SetUp() override {
        link.SetLog(&owner.log);
        link.AttachSimulator(&robot);
    }
    void TearDown() override { link.SetLog(nullptr); }
    // Runs the owner's thread until the attempt's outcome has been delivered.
    void DeliverOutcome() {
        ASSERT_TRUE(owner.RunUntil([this] { return !owner.outcomes.empty(); }));
    }

    ServiceOwnerDouble owner;
    ScriptedRobot robot;
    BTZembrolitavance link;
    ConnectSession session{link, owner.log, owner};
};

// Regression guard: a loss that the receive thread reports while the attempt still uses the
// link is kept until the outcome is in, then handled as any lost link.
TEST_F(ConnectSessionTest, ALossReportedWhileTheAttemptFinishesIsHandledAfterIt) {
    session.Start(LinkTarget::Simulator());
    ASSERT_TRUE(session.Connecting());
    ASSERT_EQ(robot.Receive(2), VERSION_REQUEST);
    // The notice reaches the owner's thread before the attempt's outcome does.
    session.LinkLost(LINK_CLOSED_BY_ROBOT);
    EXPECT_EQ(owner.drops, 0) << "dropped under the attempt's feet";
    robot.Send({3});
    DeliverOutcome();
    EXPECT_EQ(owner.outcomes, std::vector<bool>{true});
    EXPECT_EQ(owner.drops, 1);
    EXPECT_FALSE(link.StreamOpen());
    const std::vector<std::string>& texts = owner.pane.texts;
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
              (std::vector<std::string>{"Connected! (try scratch)\r\n",
                                        SystemErrorText(LINK_CLOSED_BY_ROBOT) + "\r\n",
                                        "Disconnected\r\n"}));
}

TEST_F(ConnectSessionTest, StartDoesNothingWhileAnAttemptRunsOrTheLinkIsOpen) {
    session.Start(LinkTarget::Simulator());
    ASSERT_EQ(robot.Receive(2), VERSION_REQUEST);
    session.Start(LinkTarget::Simulator());  // a second click
    robot.Send({3});
    DeliverOutcome();
    ASSERT_TRUE(link.StreamOpen());
    session.Start(LinkTarget::Simulator());
    // No attempt began, so nothing can come later than now.
    EXPECT_FALSE(session.Connecting());
    pollfd atRobot{robot.robotEnd.get(), POLLIN, 0};
    EXPECT_EQ(PollSockets(&atRobot, 1, 0), 0) << "a second version request went out";
    EXPECT_EQ(owner.outcomes, std::vector<bool>{true});
    (void)link.Disconnect();
}

// Stopped during the version wait: the attempt ends at once as a failure, and no retry follows
// even with retries on.
TEST_F(ConnectSessionTest, AStopEndsTheAttemptWithoutARetry) {
    session.KeepTrying(true);
    session.Start(LinkTarget::Simulator());
    ASSERT_EQ(robot.Receive(2), VERSION_REQUEST);
    const auto stopped = std::chrono::steady_clock::now();
    session.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_FALSE(session.Connecting());
    EXPECT_EQ(owner.outcomes, std::vector<bool>{false});
    EXPECT_TRUE(owner.retries.empty());
    EXPECT_FALSE(link.StreamOpen());
    EXPECT_EQ(owner.pane.texts.back(), "Failed to connect\r\n");
}

TEST_F(ConnectSessionTest, WithRetriesOnAFailedAttemptIsTriedAgain) {
    session.KeepTrying(true);
    BTZembrolitavance noRobot;  // nothing attached: the attempt fails at once
    ConnectSession failing{noRobot, owner.log, owner};
    failing.KeepTrying(true);
    failing.Start(LinkTarget::Simulator());
    DeliverOutcome();
    EXPECT_EQ(owner.outcomes, std::vector<bool>{false});
    EXPECT_EQ(owner.retries, std::vector<std::chrono::milliseconds>{ConnectSession::RETRY_DELAY});
    EXPECT_EQ(owner.pane.texts.back(), "Trying again in 3 seconds\r\n");
}

}  // namespace
