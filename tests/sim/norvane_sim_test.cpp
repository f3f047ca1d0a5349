#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "own_program.h"
#include "stream_io.h"
#include "tcp_transport.h"
#include "unique_fd.h"
#include "wire_protocol.h"

extern char** environ;

namespace {

// Starts norvane-sim with the arguments (through the emulator when the build has one); its pid,
// or -1.
pid_t SpawnSim(std::vector<std::string> arguments, const posix_spawn_file_actions_t* actions) {
    std::vector<std::string> command = OwnProgramCommand(NORVANE_SIM_PATH, std::move(arguments));
    std::vector<char*> argv;
    for (std::string& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawnp(&child, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
    return child;
}

// Everything the process writes to its standard output until the text holds `needle`, or a few
// seconds pass.
std::string OutputUntil(int out, std::string_view needle) {
    std::string text;
    while (text.find(needle) == std::string::npos) {
        pollfd watch{out, POLLIN, 0};
        if (::poll(&watch, 1, 5000) != 1) break;
        char chunk[256];
        const ssize_t n = ::read(out, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

std::string FirstLine(int out) {
    return OutputUntil(out, "\n");
}

// norvane-sim listening on a TCP port of the loopback address that the system chose, with the
// given firmware flags; killed at the end of the test if the test has not stopped it.
class ListeningSim {
  public:
    explicit ListeningSim(std::vector<std::string> flags = {}) {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
        output.reset(pipeEnds[0]);
        UniqueFd writeEnd{pipeEnds[1]};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
        flags.insert(flags.begin(), {"--listen", "127.0.0.1:0"});
        child = SpawnSim(std::move(flags), &actions);
        posix_spawn_file_actions_destroy(&actions);
        if (child <= 0) return;
        writeEnd.reset();
        firstLine = FirstLine(output.get());
        const std::string prefix = "norvane-sim: listening on 127.0.0.1:";
        if (firstLine.rfind(prefix, 0) == 0) {
            port = static_cast<std::uint16_t>(std::stoi(firstLine.substr(prefix.size())));
        }
    }
    ~ListeningSim() {
        if (child > 0) (void)Stop();
    }
    ListeningSim(const ListeningSim&) = delete;
    ListeningSim& operator=(const ListeningSim&) = delete;

    // SIGTERM, then the wait status; -1 when it could not be had.
    int Stop() {
        if (child <= 0 || ::kill(child, SIGTERM) != 0) return -1;
        int status = 0;
        const bool ended = ::waitpid(child, &status, 0) == child;
        child = -1;
        return ended ? status : -1;
    }

    // Kept open while it runs: what it writes on its way out must not meet a closed pipe.
    UniqueFd output;
    pid_t child = -1;
    std::string firstLine;   // what it said first, for a failure's message
    std::uint16_t port = 0;  // 0 when it did not say it listens
};

TEST(NorvaneSim, ServesOnTcpAndStopsCleanlyOnSigterm) {
    ListeningSim sim;
    ASSERT_GT(sim.child, 0);
    ASSERT_NE(sim.port, 0) << sim.firstLine;

    StreamResult opened = OpenTcpStream("127.0.0.1", sim.port);
    ASSERT_TRUE(opened.stream) << opened.reason;
    ASSERT_EQ(WriteAll(opened.stream.get(), OP_GET_API_VERSION), 0);
    std::uint8_t version = 0;
    EXPECT_EQ(ReadSome(opened.stream.get(), std::span(&version, 1)).count, 1);

    // Stops while a robot stream is still open.
    const int status = sim.Stop();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadSome(opened.stream.get(), std::span(&version, 1)).count, 0)
        << "the robot's end closed with the program";
}

// The firmware options, as a robot on TCP shows them: without the version request the first
// answer is the frame's; in order, the frame asked for during a move comes after its
// acknowledgement.
TEST(NorvaneSim, FirmwareOptions) {
    struct Row {
        const char* flag;
        std::vector<std::uint8_t> sent;
        std::uint8_t firstByte;
    };
    const std::vector<std::uint8_t> forwardsThenSensors{0x00, 0x09, 0x02, 0x00, 0x00, 0x1C};
    const Row rows[] = {
        {"--no-version", {0x00, 0x1A, 0x00, 0x1C}, SENSOR_FRAME_MARKER},
        {"--in-order", forwardsThenSensors, ACKNOWLEDGEMENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flag);
        ListeningSim sim({row.flag});
        ASSERT_GT(sim.child, 0);
        ASSERT_NE(sim.port, 0) << sim.firstLine;
        StreamResult opened = OpenTcpStream("127.0.0.1", sim.port);
        ASSERT_TRUE(opened.stream) << opened.reason;
        ASSERT_EQ(WriteAll(opened.stream.get(), row.sent), 0);
        std::uint8_t first = 0xEE;
        EXPECT_EQ(ReadSome(opened.stream.get(), std::span(&first, 1)).count, 1);
        EXPECT_EQ(first, row.firstByte);
        const int status = sim.Stop();
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// The trace is how tests outside this program learn what the robot got and when: each line
// carries the time on the clock that every process on the machine shares.
TEST(NorvaneSim, TracesPacketsAndAcknowledgementsAsTheyHappen) {
    ListeningSim sim({"--trace", "--ack-delay", "30"});
    ASSERT_GT(sim.child, 0);
    ASSERT_NE(sim.port, 0) << sim.firstLine;
    StreamResult opened = OpenTcpStream("127.0.0.1", sim.port);
    ASSERT_TRUE(opened.stream) << opened.reason;
    const std::vector<std::uint8_t> forwards{0x00, 0x09, 0x2C, 0x01};
    ASSERT_EQ(WriteAll(opened.stream.get(), forwards), 0);
    std::uint8_t ack = 0xEE;
    ASSERT_EQ(ReadSome(opened.stream.get(), std::span(&ack, 1)).count, 1);
    const double readAt =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();

    std::istringstream lines(OutputUntil(sim.output.get(), "acknowledging\n"));
    std::string prefix;
    double receivedAt = 0;
    double acknowledgedAt = 0;
    std::string what;
    std::string bytes;
    ASSERT_TRUE(lines >> prefix >> receivedAt >> what && std::getline(lines, bytes));
    EXPECT_EQ(what, "received");
    EXPECT_EQ(bytes, " 00 09 2c 01");
    ASSERT_TRUE(lines >> prefix >> acknowledgedAt >> what);
    EXPECT_EQ(what, "acknowledging");
    EXPECT_GE(acknowledgedAt - receivedAt, 0.030);
    EXPECT_LE(acknowledgedAt, readAt) << "announced after the byte was out";
}

TEST(NorvaneSim, RefusesUnknownArguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const pid_t child = SpawnSim({"--bogus"}, &actions);
    ASSERT_GT(child, 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
