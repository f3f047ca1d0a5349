// What the editor waits for while the robot moves: the answer to a poll while a long move is
// outstanding, and the time from the stop sign's /reset_all to SetMotors 0 0 reaching the robot.
// Also polls a second, back to back on one connection, with a robot connected and nothing moving.
// The program under test runs as the user runs it, headless, connected over TCP to a robot of
// the benchmark's own, which notes when each packet came; so the same benchmark measures any
// build of it, today's and the baseline's, whatever their code inside. Prints one "name value"
// line per figure. Usage: bench_wait_latency NORVANE_PROGRAM
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "loopback_client.h"
#include "stream_io.h"
#include "tcp_listener.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto MOVE_TIME = 300ms;   // each move of the benchmark's robot
constexpr int POLL_SAMPLES = 1000;  // polls counted while a move is outstanding
constexpr auto POLL_BUDGET = 12s;   // ... or as many as come in this time
constexpr int STOP_ROUNDS = 50;     // stop signs, each during a move of its own
constexpr auto RATE_DURATION = 2s;  // polls back to back with nothing moving

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// A robot on TCP: answers the version request and sensor requests at once, acknowledges a
// motion when MOVE_TIME has passed, and drops the acknowledgements still due when SetMotors 0 0
// comes (the robot has stopped), noting when that came. It serves the first connection to it.
class BenchRobot final {
  public:
    ~BenchRobot() { Stop(); }

    // false when it cannot listen.
    bool Listen() {
        listener = ListenOnTcp("127.0.0.1", 0);
        if (!listener.socket) return false;
        thread = std::jthread([this](std::stop_token stop) {
            AcceptOutcome accepted = AcceptConnection(listener.socket.get());
            if (!accepted.socket || stop.stop_requested()) return;
            far.store(accepted.socket.get());
            Run(stop);
            far.store(INVALID_SOCKET_HANDLE);
        });
        return true;
    }
    [[nodiscard]] std::uint16_t Port() const { return listener.boundPort; }
    void Stop() {
        if (!thread.joinable()) return;
        thread.request_stop();
        ::shutdown(listener.socket.get(), SHUT_RDWR);
        if (const SocketHandle connection = far.load(); connection != INVALID_SOCKET_HANDLE) {
            ::shutdown(connection, SHUT_RDWR);
        }
        thread.join();
    }

    [[nodiscard]] int MotionsSeen() const { return motionsSeen.load(); }
    [[nodiscard]] int StopsSeen() const { return stopsSeen.load(); }
    [[nodiscard]] Clock::time_point LastStopAt() {
        std::scoped_lock lock(stopLock);
        return lastStopAt;
    }

  private:
    void Run(std::stop_token stop) {
        std::vector<std::uint8_t> held;
        std::vector<Clock::time_point> acksDue;
        std::uint8_t buffer[1024];
        while (!stop.stop_requested()) {
            const auto now = Clock::now();
            while (!acksDue.empty() && acksDue.front() <= now) {
                acksDue.erase(acksDue.begin());
                Send({0x00});
            }
            int timeout = -1;
            if (!acksDue.empty()) {
                timeout = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(acksDue.front() - now).count());
            }
            pollfd entry{far.load(), POLLIN, 0};
            if (::poll(&entry, 1, timeout) <= 0) continue;
            const ssize_t got = ::recv(far.load(), buffer, sizeof buffer, 0);
            if (got <= 0) return;
            held.insert(held.end(), buffer, buffer + got);
            while (held.size() >= 2) {
                const std::uint8_t opcode = held[1];
                std::size_t length = 0;
                if (opcode == 0x1A || opcode == 0x1C) length = 2;
                if (opcode >= 0x09 && opcode <= 0x0C) length = 4;
                if (opcode == 0x05 || opcode == 0x1D) length = 6;
                if (length == 0) {
                    held.clear();
                    break;
                }
                if (held.size() < length) break;
                const std::vector<std::uint8_t> packet(held.begin(), held.begin() + length);
                held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(length));
                if (opcode == 0x1A) Send({3});
                if (opcode == 0x1C) {
                    std::vector<std::uint8_t> frame(32, 0);
                    frame[0] = 0xA5;
                    Send(frame);
                }
                if (opcode >= 0x09 && opcode <= 0x0C) {
                    acksDue.push_back(Clock::now() + MOVE_TIME);
                    motionsSeen.fetch_add(1);
                }
                if (opcode == 0x05 && packet == std::vector<std::uint8_t>{0, 5, 0, 0, 0, 0}) {
                    {
                        std::scoped_lock lock(stopLock);
                        lastStopAt = Clock::now();
                    }
                    acksDue.clear();
                    stopsSeen.fetch_add(1);
                }
            }
        }
    }
    void Send(const std::vector<std::uint8_t> bytes) { (void)WriteAll(far.load(), bytes); }

    TcpListener listener;
    // The accepted connection, owned by the robot's thread while it serves it.
    std::atomic<SocketHandle> far{INVALID_SOCKET_HANDLE};
    std::atomic<int> motionsSeen{0};
    std::atomic<int> stopsSeen{0};
    std::mutex stopLock;
    Clock::time_point lastStopAt;  // guarded by stopLock
    std::jthread thread;
};

struct Figures {
    double p50 = 0;
    double p99 = 0;
    std::size_t count = 0;
};

Figures Percentiles(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100], samples.size()};
}

void Print(const char* name, const Figures& figures) {
    std::printf("%s_p50_us %.1f\n%s_p99_us %.1f\n%s_count %zu\n", name, figures.p50, name,
                figures.p99, name, figures.count);
}

// Polls on one connection while another keeps the robot moving. Whether a move is out is the
// mover's to tell: the programs measured keep their counts in different places.
Figures PollsDuringMoves(std::uint16_t port) {
    LoopbackClient mover;
    LoopbackClient editor;
    if (!mover.Connect(port) || !editor.Connect(port)) return {};
    std::atomic<bool> done{false};
    std::atomic<bool> moving{false};
    std::jthread moves([&] {
        for (int job = 1; !done.load(); ++job) {
            if (!mover.Send(Get("/Forwards/" + std::to_string(job) + "/100"))) return;
            moving.store(true);
            const bool answered = mover.ReadAnswer(10s).has_value();
            moving.store(false);
            if (!answered) return;
        }
    });
    std::vector<double> waits;
    const auto until = Clock::now() + POLL_BUDGET;
    while (static_cast<int>(waits.size()) < POLL_SAMPLES && Clock::now() < until) {
        std::this_thread::sleep_for(1ms);
        if (!moving.load()) continue;
        const auto asked = Clock::now();
        if (!editor.Send(Get("/poll")) || !editor.ReadAnswer(10s)) break;
        waits.push_back(Micros(Clock::now() - asked));
    }
    done.store(true);
    return Percentiles(waits);
}

// The stop sign during a move: from sending /reset_all to SetMotors 0 0 at the robot.
Figures StopsDuringMoves(std::uint16_t port, BenchRobot& robot) {
    LoopbackClient mover;
    LoopbackClient stopSign;
    if (!mover.Connect(port) || !stopSign.Connect(port)) return {};
    std::vector<double> waits;
    for (int round = 1; round <= STOP_ROUNDS; ++round) {
        const int motions = robot.MotionsSeen();
        const int stops = robot.StopsSeen();
        if (!mover.Send(Get("/Forwards/" + std::to_string(round) + "/100"))) break;
        auto deadline = Clock::now() + 2s;
        while (robot.MotionsSeen() == motions && Clock::now() < deadline) {
            std::this_thread::sleep_for(200us);
        }
        std::this_thread::sleep_for(20ms);  // well under way
        const auto sent = Clock::now();
        if (!stopSign.Send(Get("/reset_all"))) break;
        deadline = Clock::now() + 5s;
        while (robot.StopsSeen() == stops && Clock::now() < deadline) {
            std::this_thread::sleep_for(100us);
        }
        if (robot.StopsSeen() == stops) break;
        waits.push_back(Micros(robot.LastStopAt() - sent));
        if (!stopSign.ReadAnswer(10s) || !mover.ReadAnswer(10s)) break;
    }
    return Percentiles(waits);
}

double PollsASecond(std::uint16_t port) {
    LoopbackClient editor;
    if (!editor.Connect(port)) return 0;
    const auto start = Clock::now();
    long long answered = 0;
    while (Clock::now() - start < RATE_DURATION) {
        if (!editor.Send(Get("/poll")) || !editor.ReadAnswer(10s)) break;
        ++answered;
    }
    return static_cast<double>(answered) /
           std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s NORVANE_PROGRAM\n", argv[0]);
        return 2;
    }
    BenchRobot robot;
    if (!robot.Listen()) {
        std::fprintf(stderr, "the benchmark's robot cannot listen\n");
        return 1;
    }
    ChildProcess norvane;
    if (!norvane.Start({argv[1], "--headless", "--connect",
                        "tcp:127.0.0.1:" + std::to_string(robot.Port()), "-port", "0"},
                       ChildProcess::ErrorStream::Merged)) {
        std::fprintf(stderr, "%s did not start\n", argv[1]);
        return 1;
    }
    // The port it announces, once the robot is connected.
    const auto at = norvane.WaitForOutput("http://127.0.0.1:");
    if (!at || !norvane.WaitForOutput("Connected! (try scratch)\r\n", *at)) {
        std::fprintf(stderr, "the program did not connect the robot:\n%s\n",
                     norvane.Output().c_str());
        return 1;
    }
    const auto port =
        static_cast<std::uint16_t>(std::strtoul(norvane.Output().c_str() + *at, nullptr, 10));
    Print("poll_during_move", PollsDuringMoves(port));
    Print("stop", StopsDuringMoves(port, robot));
    std::printf("polls_a_second %.0f\n", PollsASecond(port));
    norvane.Stop();
    robot.Stop();
    return 0;
}
