#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "loopback_client.h"
#include "own_program.h"
#include "scratch_folder.h"
#include "socket_poll.h"
#include "stream_io.h"
#include "tcp_listener.h"
#include "tcp_robot_server.h"
#include "virtual_buggy.h"

namespace {

using namespace std::chrono_literals;

// The program as a user starts it from a terminal: what it says on either stream, in order.
[[nodiscard]] bool StartNorvane(ChildProcess& program, std::vector<std::string> arguments) {
    return program.Start(OwnProgramCommand(NORVANE_PROGRAM, std::move(arguments)),
                         ChildProcess::ErrorStream::Merged);
}

// The whole file, or "<no file>".
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<no file>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifdef NORVANE_WITH_WINDOW
// The program with a display (Qt's offscreen one), or with none at all; the window's log file in
// stateHome's norvane folder, so that no test writes into the home folder of whoever runs it.
[[nodiscard]] bool StartNorvaneWithDisplay(ChildProcess& program, bool display,
                                           std::vector<std::string> arguments,
                                           const std::string& stateHome) {
    std::vector<std::string> argv{"env",
                                  "-u",
                                  "DISPLAY",
                                  "-u",
                                  "WAYLAND_DISPLAY",
                                  "-u",
                                  "QT_QPA_PLATFORM",
                                  "XDG_STATE_HOME=" + stateHome};
    if (display) argv.emplace_back("QT_QPA_PLATFORM=offscreen");
    const std::vector<std::string> own = OwnProgramCommand(NORVANE_PROGRAM, std::move(arguments));
    argv.insert(argv.end(), own.begin(), own.end());
    return program.Start(argv, ChildProcess::ErrorStream::Merged);
}
#endif

// The port the program announces for the editor.
std::uint16_t AnnouncedPort(ChildProcess& program) {
    const auto at = program.WaitForOutput("http://127.0.0.1:");
    if (!at) return 0;
    if (!program.WaitForOutput("/\r\n", *at)) return 0;
    return static_cast<std::uint16_t>(std::strtoul(program.Output().c_str() + *at, nullptr, 10));
}

// The arguments that connect the virtual buggy at start and let the system choose the port.
const std::vector<std::string> WITH_VIRTUAL_BUGGY{"--connect", "simulator", "-port", "0"};

// Waits until the started program has connected the virtual buggy and answers the editor's
// poll with the robot's version. The editor's port, or 0 (the failure recorded) when it does
// not get so far.
std::uint16_t ServingPort(ChildProcess& program) {
    const std::uint16_t port = AnnouncedPort(program);
    if (port == 0) {
        ADD_FAILURE() << "no port announced:\n" << program.Output();
        return 0;
    }
    if (!program.WaitForOutput("Connecting...\r\nConnected! (try scratch)\r\n")) {
        ADD_FAILURE() << "the virtual buggy was not connected:\n" << program.Output();
        return 0;
    }
    LoopbackClient editor;
    if (!editor.Connect(port) || !editor.Send(Get("/poll"))) {
        ADD_FAILURE() << "the editor cannot reach port " << port;
        return 0;
    }
    const std::string answer = editor.ReadAnswer().value_or("<no answer>");
    if (!answer.ends_with("\nGetAPIVersion 3\n\r\n")) {
        ADD_FAILURE() << "the poll answer lacks the robot's version:\n" << answer;
        return 0;
    }
    return port;
}

// The headless program with the arguments given after --headless.
std::vector<std::string> Headless(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--headless");
    return arguments;
}

// The headless program connecting target at start, on a port of the system's choice, with more
// arguments after.
std::vector<std::string> HeadlessConnecting(const std::string& target,
                                            const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments{"--headless", "--connect", target, "-port", "0"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// Ctrl+C, kill, and the terminal closed (SIGHUP): each lets the robot go and says so.
TEST(HeadlessProgram, ServesTheEditorAndStopsCleanlyOnSignal) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        ChildProcess program;
        ASSERT_TRUE(StartNorvane(program, Headless(WITH_VIRTUAL_BUGGY)));
        ASSERT_NE(ServingPort(program), 0);

        program.Signal(signalNumber);
        EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
        const std::string& log = program.Output();
        const auto disconnected = log.find("Disconnecting Bluetooth...\r\nDisconnected\r\n");
        EXPECT_NE(disconnected, std::string::npos) << log;
        EXPECT_TRUE(log.ends_with("Stopped\r\n")) << log;
    }
}

// A stop asked of the program leaves the robot with its motors stopped: once the program is
// gone, nothing else would stop them. Regression: SIGTERM after SetMotors/80/80 closed the link
// and the robot drove on.
TEST(HeadlessProgram, StoppingItStopsTheRobotsMotors) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        VirtualBuggy buggy;
        TcpRobotServer robot(buggy);
        ASSERT_TRUE(robot.Listen("127.0.0.1", 0)) << robot.problem;
        ChildProcess program;
        const std::string target = "tcp:127.0.0.1:" + std::to_string(robot.BoundPort());
        ASSERT_TRUE(StartNorvane(program, HeadlessConnecting(target)));
        const std::uint16_t port = AnnouncedPort(program);
        ASSERT_NE(port, 0) << program.Output();
        ASSERT_TRUE(program.WaitForOutput("Connected! (try scratch)\r\n")) << program.Output();
        LoopbackClient editor;
        ASSERT_TRUE(editor.Connect(port));
        ASSERT_TRUE(editor.Send(Get("/SetMotors/80/80")));
        ASSERT_TRUE(editor.ReadAnswer());
        const std::vector<std::uint8_t> running{0x00, 0x05, 0x50, 0x00, 0x50, 0x00};
        ASSERT_EQ(buggy.WaitForPackets(2, 2s).back(), running);

        program.Signal(signalNumber);
        EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
        EXPECT_EQ(buggy.ReceivedPackets().back(),
                  (std::vector<std::uint8_t>{0x00, 0x05, 0x00, 0x00, 0x00, 0x00}));
        EXPECT_NE(program.Output().find("The robot's motors were stopped before Norvane let it "
                                        "go.\r\nDisconnecting Bluetooth...\r\nDisconnected\r\n"),
                  std::string::npos)
            << program.Output();
        EXPECT_TRUE(program.Output().ends_with("Stopped\r\n")) << program.Output();
    }
}

// Waits, a bounded time, until the file holds text; false when it does not by then.
[[nodiscard]] bool WaitForFileText(const std::string& path, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (FileText(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// `norvane --headless ... | head -n 1`: once the reader has gone, writing to standard output
// fails, which used to end the program with SIGPIPE, the robot still connected. It goes on
// serving instead, its log file keeps every line, and it still stops cleanly.
TEST(HeadlessProgram, KeepsServingWhenItsStandardOutputCloses) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string file = scratch.path + "/norvane.log";
    ChildProcess program;
    ASSERT_TRUE(StartNorvane(program, HeadlessConnecting("simulator", {"--log-file", file})));
    const std::uint16_t port = ServingPort(program);
    ASSERT_NE(port, 0);
    program.CloseOutput();

    // A refused page makes a line of the log at once: the log file has it only once standard
    // output has had its try.
    LoopbackClient page;
    ASSERT_TRUE(page.Connect(port));
    ASSERT_TRUE(page.Send("GET /poll HTTP/1.1\r\nHost: attacker.example\r\n\r\n"));
    ASSERT_TRUE(page.ReadAnswer());
    const std::string refused =
        "Refused a request from a web page (attacker.example): only the Scratch editor may drive "
        "the robot.\r\n";
    ASSERT_TRUE(WaitForFileText(file, refused)) << FileText(file);
    // And another, so that a second failed write is tried as well.
    LoopbackClient otherPage;
    ASSERT_TRUE(otherPage.Connect(port));
    ASSERT_TRUE(otherPage.Send("GET /poll HTTP/1.1\r\nHost: other.example\r\n\r\n"));
    ASSERT_TRUE(otherPage.ReadAnswer());
    ASSERT_TRUE(WaitForFileText(file, "(other.example)")) << FileText(file);

    LoopbackClient editor;
    ASSERT_TRUE(editor.Connect(port));
    ASSERT_TRUE(editor.Send(Get("/poll")));
    EXPECT_TRUE(editor.ReadAnswer().value_or("").ends_with("\nGetAPIVersion 3\n\r\n"));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_TRUE(
        FileText(file).ends_with("Disconnecting Bluetooth...\r\nDisconnected\r\nStopped\r\n"))
        << FileText(file);
}

// What a local program or a page writes into its Host header reaches the log, which a terminal
// or the journal shows: escape sequences and line ends in it are shown as escapes.
TEST(HeadlessProgram, ARefusedRequestsHeadersAreLoggedAsEscapes) {
    ChildProcess program;
    ASSERT_TRUE(StartNorvane(program, {"--headless", "-port", "0"}));
    const std::uint16_t port = AnnouncedPort(program);
    ASSERT_NE(port, 0) << program.Output();
    LoopbackClient page;
    ASSERT_TRUE(page.Connect(port));
    ASSERT_TRUE(page.Send("GET /poll HTTP/1.1\r\nHost: evil\x1b[2J\x1b]0;x\x07.example\r\n\r\n"));
    ASSERT_TRUE(page.ReadAnswer());
    const std::string line =
        "\r\nRefused a request from a web page (evil\\x1b[2j\\x1b]0;x\\x07.example): only the "
        "Scratch editor may drive the robot.\r\n";
    EXPECT_TRUE(program.WaitForOutput(line)) << program.Output();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
    EXPECT_EQ(program.Output().find('\x1b'), std::string::npos) << program.Output();
}

// The bridge notices on its own thread; the line reaches the log on the program's main thread.
TEST(HeadlessProgram, StopsTheMotorsWhenTheEditorFallsSilent) {
    ChildProcess program;
    ASSERT_TRUE(StartNorvane(program, Headless(WITH_VIRTUAL_BUGGY)));
    const std::uint16_t port = ServingPort(program);
    ASSERT_NE(port, 0);

    LoopbackClient editor;
    ASSERT_TRUE(editor.Connect(port));
    ASSERT_TRUE(editor.Send(Get("/SetMotors/60/60")));
    ASSERT_TRUE(editor.ReadAnswer());
    // The editor goes quiet, as when it is closed with the robot driving.
    const auto line = program.WaitForOutput(
        "The Scratch editor stopped asking; the robot's motors were stopped.\r\n");
    EXPECT_TRUE(line.has_value()) << program.Output();

    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
}

// The window's status line, headless: each change of either part is one line, in the same words.
// The Scratch 2 editor polls ten times a second for 3 s, a Scratch 3 editor's page for the
// first half second of it; each kind is heard for 2 s after its last request.
TEST(HeadlessProgram, LogsEachChangeOfTheStatusOnce) {
    using Clock = std::chrono::steady_clock;
    ChildProcess program;
    ASSERT_TRUE(StartNorvane(program, Headless(WITH_VIRTUAL_BUGGY)));
    const std::uint16_t port = AnnouncedPort(program);
    ASSERT_NE(port, 0) << program.Output();
    const auto connected = program.WaitForOutput(
        "No Scratch editor is asking Norvane yet\r\nConnecting to Virtual buggy...\r\n"
        "Connecting...\r\nConnected! (try scratch)\r\nConnected to Virtual buggy\r\n");
    ASSERT_TRUE(connected) << program.Output();

    const std::string pagePoll =
        "GET /poll HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://turbowarp.org\r\n"
        "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\n\r\n";
    LoopbackClient editor;
    LoopbackClient page;
    ASSERT_TRUE(editor.Connect(port));
    ASSERT_TRUE(page.Connect(port));
    Clock::time_point lastPoll;
    for (int poll = 0; poll < 30; ++poll) {
        if (poll < 5) {
            ASSERT_TRUE(page.Send(pagePoll));
            ASSERT_TRUE(page.ReadAnswer()) << program.Output();
        }
        lastPoll = Clock::now();
        ASSERT_TRUE(editor.Send(Get("/poll")));
        ASSERT_TRUE(editor.ReadAnswer()) << program.Output();
        // The editor's own pace between polls.
        std::this_thread::sleep_for(100ms);
    }
    const std::string idle = "No Scratch editor is asking Norvane yet\r\n";
    const auto stopped = program.WaitForOutput(idle, *connected, 3s);
    ASSERT_TRUE(stopped) << program.Output();
    EXPECT_LT(Clock::now() - lastPoll, 3s);
    EXPECT_EQ(program.Output().substr(*connected, *stopped - *connected),
              "A Scratch 3 editor is talking to Norvane, from https://turbowarp.org.\r\n"
              "Scratch 3: asking\r\n"
              "Scratch 2 editor: asking \xC2\xB7 Scratch 3: asking\r\n"
              "Scratch 2 editor: asking\r\n" +
                  idle)
        << program.Output();

    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
    EXPECT_TRUE(program.Output().ends_with(idle + "Disconnecting Bluetooth...\r\nDisconnected\r\n"
                                                  "Stopped\r\n"))
        << program.Output();
}

// Without a robot to connect, the status starts with both parts, and stays until it changes.
TEST(HeadlessProgram, WithoutARobotTheStatusSaysSo) {
    ChildProcess program;
    ASSERT_TRUE(StartNorvane(program, {"--headless", "-port", "0"}));
    const auto started = program.WaitForOutput(
        " tells how to load the robot's extension\r\n"
        "Not connected\r\nNo Scratch editor is asking Norvane yet\r\n");
    ASSERT_TRUE(started) << program.Output();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
    EXPECT_EQ(program.Output().substr(*started), "Stopped\r\n");
}

TEST(HeadlessProgram, TakenPortEndsItWithTheReason) {
    const LoopbackPort holder = BindLoopbackPort(true);
    ASSERT_TRUE(holder.socket);
    const std::string port = std::to_string(holder.port);
    ChildProcess program;
    ASSERT_TRUE(StartNorvane(program, {"--headless", "-port", port}));
    EXPECT_EQ(program.WaitForExit(), 1);
    EXPECT_EQ(program.Output(),
              "Cannot listen on 127.0.0.1:" + port + ": Address already in use\r\n");
}

TEST(HeadlessProgram, ReconnectsAfterTheRobotIsLost) {
    VirtualBuggy buggy;
    TcpRobotServer robot(buggy);
    ASSERT_TRUE(robot.Listen("127.0.0.1", 0)) << robot.problem;
    ChildProcess program;
    const std::string target = "tcp:127.0.0.1:" + std::to_string(robot.BoundPort());
    ASSERT_TRUE(StartNorvane(program, HeadlessConnecting(target)));
    auto at = program.WaitForOutput("Connected! (try scratch)\r\n");
    ASSERT_TRUE(at) << program.Output();

    // The robot is switched off: the link is lost, and a new attempt follows a few seconds on.
    buggy.CloseStreams();
    at = program.WaitForOutput("Disconnected\r\nNot connected\r\nTrying again in 3 seconds\r\n",
                               *at);
    ASSERT_TRUE(at) << program.Output();
    EXPECT_TRUE(program.WaitForOutput("Connecting to " + target + "...\r\nConnecting...\r\n", *at))
        << program.Output();
    EXPECT_TRUE(
        program.WaitForOutput("Connected! (try scratch)\r\nConnected to " + target + "\r\n", *at))
        << program.Output();

    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
}

TEST(HeadlessProgram, KeepsTryingAnUnreachableRobot) {
    const std::uint16_t closedPort = BindLoopbackPort(false).port;
    ChildProcess program;
    const std::string target = "tcp:127.0.0.1:" + std::to_string(closedPort);
    ASSERT_TRUE(StartNorvane(program, HeadlessConnecting(target)));
    // Each attempt's start and end are changes of the robot's status.
    const std::string attempt = "Connecting to " + target + "...\r\nConnecting...\r\n";
    const std::string failed =
        "Failed to connect\r\nNot connected\r\nTrying again in 3 seconds\r\n";
    auto at = program.WaitForOutput(attempt);
    ASSERT_TRUE(at) << program.Output();
    at = program.WaitForOutput(failed, *at);
    ASSERT_TRUE(at) << program.Output();
    at = program.WaitForOutput(attempt, *at);
    ASSERT_TRUE(at) << program.Output();
    EXPECT_TRUE(program.WaitForOutput(failed, *at)) << program.Output();

    program.Signal(SIGINT);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
}

// The robot end of a TCP link the program opens: the accepted connection, once the program's
// version request has come over it; empty (the failure recorded) otherwise.
UniqueSocket AcceptAndReadTheVersionRequest(const TcpListener& robot, ChildProcess& program) {
    pollfd waiting{robot.socket.get(), POLLIN, 0};
    if (PollSockets(&waiting, 1, 10'000) != 1) {
        ADD_FAILURE() << "the program did not connect:\n" << program.Output();
        return {};
    }
    AcceptOutcome taken = AcceptConnection(robot.socket.get());
    if (!taken.socket) {
        ADD_FAILURE() << "accept failed: " << taken.errorCode;
        return {};
    }
    std::uint8_t request[2];
    std::size_t got = 0;
    while (got < sizeof request) {
        pollfd asked{taken.socket.get(), POLLIN, 0};
        const ReadOutcome r = PollSockets(&asked, 1, 10'000) == 1
                                  ? ReadSome(taken.socket.get(), std::span(request).subspan(got))
                                  : ReadOutcome{};
        if (r.count <= 0) {
            ADD_FAILURE() << "no version request came:\n" << program.Output();
            return {};
        }
        got += static_cast<std::size_t>(r.count);
    }
    EXPECT_EQ(request[0], 0x00);
    EXPECT_EQ(request[1], 0x1A);
    return std::move(taken.socket);
}

// A robot that never answers: the listener either takes the connection and stays silent (the
// program waits for the version reply), or never takes it at all (the system completes the
// connection on its own and the reply never comes either). A request to stop ends the attempt
// wherever it waits, at once, and the program with it.
TEST(HeadlessProgram, StopsAtOnceWhileConnecting) {
    using Clock = std::chrono::steady_clock;
    for (const bool accepted : {true, false}) {
        for (const int signalNumber : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(accepted ? "silent robot, " : "never accepted, ") +
                         strsignal(signalNumber));
            const TcpListener robot = ListenOnTcp("127.0.0.1", 0);
            ASSERT_TRUE(robot.socket) << robot.problem;
            ChildProcess program;
            const std::string target = "tcp:127.0.0.1:" + std::to_string(robot.boundPort);
            ASSERT_TRUE(StartNorvane(program, HeadlessConnecting(target)));
            UniqueSocket link;
            if (accepted) {
                // The version request has come: the program waits for the reply.
                link = AcceptAndReadTheVersionRequest(robot, program);
                ASSERT_TRUE(link);
            } else {
                ASSERT_TRUE(program.WaitForOutput("Connecting...\r\n")) << program.Output();
            }

            const Clock::time_point asked = Clock::now();
            program.Signal(signalNumber);
            EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
            EXPECT_LT(Clock::now() - asked, 500ms) << program.Output();
            EXPECT_EQ(program.Output().find("Connected!"), std::string::npos) << program.Output();
            EXPECT_TRUE(program.Output().ends_with("Stopped\r\n")) << program.Output();
        }
    }
}

// A robot that takes the connection and never answers the version request (switched on but
// running another program, or another device on that port) is not called connected: the log
// says what to check, the attempt fails, the robot's stream is closed, and the program tries
// again. Regression: it was "Connected!", and every block then waited 30 s.
TEST(HeadlessProgram, ARobotThatDoesNotAnswerIsNotConnected) {
    const TcpListener robot = ListenOnTcp("127.0.0.1", 0);
    ASSERT_TRUE(robot.socket) << robot.problem;
    ChildProcess program;
    const std::string target = "tcp:127.0.0.1:" + std::to_string(robot.boundPort);
    ASSERT_TRUE(StartNorvane(program, HeadlessConnecting(target)));
    const UniqueSocket link = AcceptAndReadTheVersionRequest(robot, program);
    ASSERT_TRUE(link);
    const auto at = program.WaitForOutput("Connecting to " + target + "...\r\nConnecting...\r\n");
    ASSERT_TRUE(at) << program.Output();
    EXPECT_TRUE(program.WaitForOutput(
        "Connecting...\r\nThe robot did not answer; check that it is switched on and running its "
        "Bluetooth program\r\nFailed to connect\r\nNot connected\r\nTrying again in 3 seconds\r\n",
        0))
        << program.Output();
    // The stream ends where the robot reads it.
    pollfd closed{link.get(), POLLIN, 0};
    ASSERT_EQ(PollSockets(&closed, 1, 1000), 1);
    std::uint8_t byte = 0;
    EXPECT_EQ(ReadSome(link.get(), std::span(&byte, 1)).count, 0);

    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
    EXPECT_EQ(program.Output().find("Connected!"), std::string::npos) << program.Output();
}

// Bytes the robot sends that are no message are dropped, and the log says so once a
// connection, on the program's own thread (the receive thread never writes to the log).
TEST(HeadlessProgram, TellsOnceOfBytesTheRobotSendsThatAreNoMessage) {
    const TcpListener robot = ListenOnTcp("127.0.0.1", 0);
    ASSERT_TRUE(robot.socket) << robot.problem;
    ChildProcess program;
    const std::string target = "tcp:127.0.0.1:" + std::to_string(robot.boundPort);
    ASSERT_TRUE(StartNorvane(program, HeadlessConnecting(target)));
    const std::uint16_t port = AnnouncedPort(program);
    ASSERT_NE(port, 0) << program.Output();
    const UniqueSocket link = AcceptAndReadTheVersionRequest(robot, program);
    ASSERT_TRUE(link);
    const std::uint8_t version[] = {3, 0x55, 0x66};
    ASSERT_EQ(WriteAll(link.get(), version), 0);
    const std::string line = "The robot sent 2 bytes Norvane does not understand\r\n";
    EXPECT_TRUE(program.WaitForOutput("Connected! (try scratch)\r\n")) << program.Output();
    EXPECT_TRUE(program.WaitForOutput(line)) << program.Output();

    // One more stray byte, then a frame: once a poll reports the frame, the byte before it has
    // been read too.
    std::vector<std::uint8_t> more(1 + 32, 0x00);
    more[0] = 0x77;
    more[1] = 0xA5;
    more[3] = 0x39;  // ReadIR/0 is 0x3039
    more[4] = 0x30;
    ASSERT_EQ(WriteAll(link.get(), more), 0);
    bool reported = false;
    for (int poll = 0; poll < 400 && !reported; ++poll) {
        LoopbackClient editor;
        ASSERT_TRUE(editor.Connect(port) && editor.Send(Get("/poll")));
        reported = editor.ReadAnswer().value_or("").find("\nReadIR/0 12345\n") != std::string::npos;
        if (!reported) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(reported) << program.Output();

    // The stop disconnects the link, which joins its receive thread, then logs what it posted.
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
    const std::string& log = program.Output();
    const auto first = log.find(line);
    EXPECT_EQ(log.find("The robot sent", first + line.size()), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("Disconnecting Bluetooth...\r\nDisconnected\r\nStopped\r\n")) << log;
}

TEST(HeadlessProgram, QuickAnswers) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* output;
    };
    const Case cases[] = {
        {{"--version"}, 0, "norvane 1.0\n"},
        {{"--help"}, 0, "Usage: "},
        {{"--headless", "--connect", "nowhere"}, 2, "is not a Bluetooth address"},
        {{"--headless", "--log-file"}, 2, "--log-file needs the name of a file"},
        // A service would otherwise run for weeks with no log where one was expected.
        {{"--headless", "--log-file", "/dev/null/norvane.log"},
         2,
         "--log-file: Norvane cannot make the folder /dev/null: Not a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        ChildProcess program;
        ASSERT_TRUE(StartNorvane(program, c.arguments));
        EXPECT_EQ(program.WaitForExit(), c.status);
        EXPECT_NE(program.Output().find(c.output), std::string::npos) << program.Output();
    }
}

// --log-file naming what cannot keep a log: a pipe that nobody reads used to hold the program
// before its port opened, saying nothing.
TEST(HeadlessProgram, RefusesALogFileThatIsNoFile) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string pipe = scratch.path + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* kind;
    };
    const Case cases[] = {{pipe, "a pipe"}, {scratch.path, "a folder"}, {"/dev/null", "a device"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ChildProcess program;
        ASSERT_TRUE(StartNorvane(program, {"--headless", "-port", "0", "--log-file", c.path}));
        EXPECT_EQ(program.WaitForExit(), 2);
        EXPECT_EQ(program.Output(), "--log-file: Norvane cannot use " + c.path +
                                        " for its log: it is " + c.kind + ", not a file\n");
    }
}

// Each run appends its lines, whole and in the order standard output had them, to the file
// --log-file names, whose folder is made when missing.
TEST(HeadlessProgram, WritesTheLogToTheFileItIsGiven) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string file = scratch.path + "/logs/norvane.log";

    ChildProcess first;
    ASSERT_TRUE(StartNorvane(first, HeadlessConnecting("simulator", {"--log-file", file})));
    ASSERT_NE(ServingPort(first), 0);
    first.Signal(SIGTERM);
    ASSERT_EQ(first.WaitForExit(), 0) << first.Output();
    ASSERT_TRUE(first.Output().ends_with("Stopped\r\n")) << first.Output();
    EXPECT_EQ(FileText(file), first.Output());

    ChildProcess second;
    ASSERT_TRUE(StartNorvane(second, Headless({"-port", "0", "--log-file", file})));
    ASSERT_NE(AnnouncedPort(second), 0) << second.Output();
    second.Signal(SIGINT);
    ASSERT_EQ(second.WaitForExit(), 0) << second.Output();
    EXPECT_EQ(FileText(file), first.Output() + second.Output());
}

#ifdef NORVANE_WITH_WINDOW
// The window, started as a user would with --connect: it connects once it shows, and Ctrl+C,
// SIGTERM or the terminal it was started from closing (SIGHUP) closes it as its close box would,
// disconnecting the robot first. The window keeps its log in the user's state folder as well.
TEST(WindowProgram, ConnectsAtStartAndClosesCleanlyOnSignal) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        ScratchFolder state;
        ASSERT_FALSE(state.path.empty());
        ChildProcess program;
        ASSERT_TRUE(StartNorvaneWithDisplay(program, true, WITH_VIRTUAL_BUGGY, state.path));
        ASSERT_NE(ServingPort(program), 0);

        program.Signal(signalNumber);
        EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
        const std::string ending = "Disconnecting Bluetooth...\r\nDisconnected\r\n";
        EXPECT_TRUE(program.Output().ends_with(ending)) << program.Output();

        // Every line of the file, in the order the output had it (where Qt may have added
        // warnings of its own).
        const std::string log = FileText(state.path + "/norvane/norvane.log");
        EXPECT_TRUE(log.ends_with(ending)) << log;
        EXPECT_NE(log.find("Connecting...\r\nConnected! (try scratch)\r\n"), std::string::npos)
            << log;
        std::size_t at = 0;
        for (std::size_t start = 0, end = 0; (end = log.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string line = log.substr(start, end + 1 - start);
            at = program.Output().find(line, at);
            ASSERT_NE(at, std::string::npos) << "not in the output, or not in order: " << line;
            at += line.size();
        }
    }
}

TEST(WindowProgram, StartUpRefusals) {
    struct Case {
        bool display;
        std::vector<std::string> arguments;
        std::string output;  // all of it
    };
    const std::string portRule =
        ": the port must be a number from 1 to 65535 (0 lets the system choose a free one)\n";
    const Case cases[] = {
        {true,
         {"--connect", "tcp:127.0.0.1:5000"},
         "--connect tcp:HOST:PORT needs --headless: the window lists only Bluetooth devices and "
         "the virtual buggy.\n"},
        {true, {"-port", "123456"}, "-port 123456" + portRule},
        {true, {"-port", "65536"}, "-port 65536" + portRule},
        {false, {"--headless", "-port", "abc"}, "-port abc" + portRule},
    };
    const ScratchFolder state;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        ChildProcess program;
        ASSERT_TRUE(StartNorvaneWithDisplay(program, c.display, c.arguments, state.path));
        EXPECT_EQ(program.WaitForExit(), 2);
        EXPECT_EQ(program.Output(), c.output);
    }
}

TEST(WindowProgram, WithoutADisplayItRunsHeadless) {
    const ScratchFolder state;
    ChildProcess program;
    ASSERT_TRUE(StartNorvaneWithDisplay(program, false, WITH_VIRTUAL_BUGGY, state.path));
    ASSERT_NE(ServingPort(program), 0);
    EXPECT_TRUE(program.Output().starts_with(
        "No display is available, so Norvane runs without a window.\n"))
        << program.Output();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
    EXPECT_TRUE(program.Output().ends_with("Stopped\r\n")) << program.Output();
}
#endif

#ifdef NORVANE_WITH_WINDOW
constexpr bool kBuiltWithWindow = true;
#else
constexpr bool kBuiltWithWindow = false;
#endif

TEST(HeadlessProgram, HelpSaysWhetherThisBuildHasAWindow) {
    ChildProcess program;
    ASSERT_TRUE(StartNorvane(program, {"--help"}));
    EXPECT_EQ(program.WaitForExit(), 0);
    const bool saysNoWindow =
        program.Output().find("This build of Norvane has no window") != std::string::npos;
    EXPECT_EQ(saysNoWindow, !kBuiltWithWindow) << program.Output();
}

#ifndef NORVANE_WITH_WINDOW
// A display does not matter to the build without a window: not asked for --headless, it
// serves the editor all the same, and says nothing about displays.
TEST(HeadlessProgram, WithoutTheWindowServesWhateverTheDisplay) {
    ASSERT_EQ(::setenv("QT_QPA_PLATFORM", "offscreen", 1), 0);
    ChildProcess program;
    const bool started = StartNorvane(program, WITH_VIRTUAL_BUGGY);
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(started);
    ASSERT_NE(ServingPort(program), 0);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
    EXPECT_EQ(program.Output().find("display"), std::string::npos) << program.Output();
}
#endif

}  // namespace
