#pragma once

// The bridge server over loopback with the virtual buggy as its robot: what the server tests on
// every platform share.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bt_zembrolitavance.h"
#include "http_server.h"
#include "link_test_support.h"
#include "loopback_client.h"
#include "poll_report.h"
#include "virtual_buggy.h"

namespace bridge_server_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Packet = std::vector<std::uint8_t>;

const std::string HEAD = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n";
const std::string COMMAND_ANSWER = HEAD + "Content-Length: 0\r\n\r\n";
const std::string NOT_CONNECTED_ANSWER =
    HEAD + "Content-Length: 54\r\n\r\n_problem The Zembrolitavance Buggy is not connected.\r\n";
const std::string POLICY_ANSWER =
    HEAD +
    "Content-Length: 278\r\n\r\n"
    "<?xml version=\"1.0\"?><!DOCTYPE cross-domain-policy SYSTEM "
    "\"http://www.adobe.com/xml/dtds/cross-domain-policy.dtd\"><cross-domain-policy>"
    "<allow-access-from domain =\"*.scratch.mit.edu\" to-ports=\"*\"/>"
    "<allow-access-from domain=\"*.media.mit.edu\" to-ports=\"*\"/></cross-domain-policy>\r\n";

const Packet VERSION_REQUEST{0x00, 0x1A};
const Packet SENSOR_REQUEST{0x00, 0x1C};
const Packet STOP_MOTORS{0x00, 0x05, 0x00, 0x00, 0x00, 0x00};
const Packet FORWARDS_100{0x00, 0x09, 0x64, 0x00};
constexpr std::uint8_t VERSION_REPLY = 9;

inline long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class BridgeServerTest : public ::testing::Test {
  protected:
    void TearDown() override { server.Stop(); }

    void StartServer() {
        ASSERT_TRUE(server.Start(link, "0")) << server.startProblem;
        ASSERT_NE(server.BoundPort(), 0);
    }
    void ConnectRobot(BuggyOptions options = {}) {
        buggy.emplace(options);
        link.AttachSimulator(&*buggy);
        ASSERT_TRUE(link.Connect(*LinkTarget::FromText("simulator")));
    }
    LoopbackClient Client() {
        LoopbackClient client;
        EXPECT_TRUE(client.Connect(server.BoundPort()));
        return client;
    }
    std::string Ask(LoopbackClient& client, const std::string& path) {
        EXPECT_TRUE(client.Send(Get(path)));
        return client.ReadAnswer().value_or("<no answer>");
    }
    // What the robot has received, once it holds at least `count` packets (or after 2 s).
    std::vector<Packet> RobotReceived(std::size_t count) {
        return buggy->WaitForPackets(count, 2s);
    }
    // The poll report of the frame the link holds now, as the server would give it.
    std::string StoredReport() {
        const BTZembrolitavance::SensorReading reading = link.ReadSensors();
        std::array<char, 10000> report{};
        EXPECT_GT(BuildPollReport(report, reading.sensors, reading.apiVersion), 0);
        return report.data();
    }

    std::optional<VirtualBuggy> buggy;  // outlives the link that streams to it
    BTZembrolitavance link;
    HTTPServer server;  // stopped first
};

}  // namespace bridge_server_test
