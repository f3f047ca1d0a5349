// A long run of the bridge under the editor's load while the robot misbehaves: many editor
// connections polling at the editor's frame rate with commands mixed in, against the real
// server whose link goes to virtual buggies that send noise, acknowledge late or never, and
// close their stream. Prints the figures and exits 1 when a check fails.
//
//   norvane_soak [--seconds N] [--connections N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bt_zembrolitavance.h"
#include "editor_load.h"
#include "http_answer_check.h"
#include "http_server.h"
#include "load_report.h"
#include "loopback_client.h"
#include "poll_answer_bound.h"
#include "resident_memory.h"
#include "robot_faults.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// After the load: a new editor connection gets its poll answered. The slots of the closed
// connections are freed as the server reads their ends, so the first tries may find none.
bool AnswersAFreshEditor(std::uint16_t port) {
    const auto deadline = Clock::now() + seconds(5);
    // Each try uses a new client. One begun just before the deadline may still wait its 2 s for an
    // answer, so the result can come after the 5 s.
    while (Clock::now() < deadline) {
        LoopbackClient editor;
        if (editor.Connect(port) && editor.Send(Get("/poll"))) {
            if (const auto answer = editor.ReadAnswer(seconds(2))) {
                const AnswerReading reading = ReadAnswerAtFront(*answer);
                // The first answer to arrive decides, good or bad; only a failed connection, a
                // failed send or no answer leads to another try. Comparing the length with the
                // bytes received rules out anything after the answer.
                return reading.verdict == AnswerReading::Verdict::Whole &&
                       reading.status == "200 OK" && reading.length == answer->size();
            }
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

}  // namespace

// Returns 2 for a wrong command line, 1 when the setup or a check fails and 0 otherwise. The
// checks after the run gather their failures in a list instead of stopping at the first, so one
// run reports them all.
int main(int argc, char** argv) {
    LoadCommandLine settings;
    // Set before the command line is read, which writes only over what it is given: without
    // --seconds the run lasts 300 s.
    settings.duration = seconds(300);
    if (!ReadLoadCommandLine(argc, argv, false, settings)) {
        std::fprintf(stderr, "usage: norvane_soak [--seconds N] [--connections 1-30]\n");
        return 2;
    }
    // Memory is compared from the end of the warm-up, when every thread and buffer exists.
    const auto warmUp =
        std::clamp<seconds>(settings.duration / 5, seconds(5), settings.duration / 2);

    // Declared before the server and the robot, which both use it, so it is destroyed after them,
    // also on the early returns below.
    BTZembrolitavance robotLink;
    HTTPServer bridgeServer;
    // A fixed seed gives the same sequence of random draws in each run, though the timing of the
    // threads still varies.
    RobotFaults robot(robotLink, 7);
    if (!bridgeServer.Start(robotLink, "0")) {
        std::fprintf(stderr, "The bridge did not start: %s", bridgeServer.startProblem.c_str());
        return 1;
    }
    // The server was started with port "0", so the port the editors need is asked for only now.
    const std::uint16_t port = bridgeServer.BoundPort();
    robot.Start();

    const std::uint64_t startKiB = ResidentKiB();
    LoadSettings loadSettings;
    loadSettings.port = port;
    loadSettings.connections = settings.connections;
    // A motion waits at most this long for its acknowledgement; the fresh-frame wait adds a
    // little.
    loadSettings.answerBound = bridgeServer.moveAckBound + seconds(5);
    // Replaces the default of 100 ms; the check on the longest poll after the run uses this same
    // value.
    loadSettings.pollBound = PollAnswerBound(loadSettings.pollBound);
    EditorLoad load(loadSettings);
    if (!load.Start()) {
        std::fprintf(stderr, "Cannot open %zu editor connections to port %u\n",
                     settings.connections, static_cast<unsigned>(port));
        return 1;
    }
    std::printf("soak: %lld s, %zu editor connections on 127.0.0.1:%u\n",
                static_cast<long long>(settings.duration.count()), settings.connections,
                static_cast<unsigned>(port));
    std::fflush(stdout);

    const auto started = Clock::now();
    std::uint64_t warmKiB = 0;
    for (seconds elapsed{0}; elapsed < settings.duration; ++elapsed) {
        // Sleeps to a point counted from the start, so the time spent on measuring and printing
        // does not add up over the run.
        std::this_thread::sleep_until(started + elapsed + seconds(1));
        // True once. A run of 300 s has a warm-up of 300 / 5 = 60 s, read when elapsed is 59; for
        // 20 s the fifth, 4 s, is raised to 5 s.
        if (elapsed + seconds(1) == warmUp) warmKiB = ResidentKiB();
        if ((elapsed.count() + 1) % 30 == 0) {
            std::printf("  %lld s: %llu requests served, resident %llu KiB\n",
                        static_cast<long long>(elapsed.count() + 1),
                        static_cast<unsigned long long>(load.Served()),
                        static_cast<unsigned long long>(ResidentKiB()));
            std::fflush(stdout);
        }
    }
    // Read before the load stops, so both figures that are compared were taken with the editors
    // connected.
    const std::uint64_t endKiB = ResidentKiB();
    // The load ends first, so that the fresh editor meets a server whose link and robot still run.
    // The robot lets go of the link before the server stops, and the figures are read after both
    // Stops.
    load.Stop();
    const bool freshServed = AnswersAFreshEditor(port);
    robot.Stop();
    bridgeServer.Stop();

    const LoadFigures served = load.Figures();
    const FaultFigures faults = robot.Figures();
    std::vector<std::string> failures;

    std::printf(
        "requests served, and the wait for their answers (median under, 99%% under, longest):\n");
    const std::uint64_t total = PrintWaits(served);
    for (std::size_t i = 0; i < REQUEST_KIND_COUNT; ++i) {
        // A kind without answers would have an empty histogram and pass the checks on waits
        // unnoticed.
        if (served.waits[i].Count() == 0) {
            failures.push_back(std::string("no ") + KindName(static_cast<RequestKind>(i)) +
                               " request was answered");
        }
    }
    std::printf("  total    %8llu   (%.0f a second)\n", static_cast<unsigned long long>(total),
                static_cast<double>(total) / static_cast<double>(settings.duration.count()));

    std::printf("faults injected:\n");
    std::uint64_t faultTotal = 0;
    for (std::size_t i = 0; i < FAULT_KIND_COUNT; ++i) {
        faultTotal += faults.injected[i];
        std::printf("  %-42s %6llu\n", FaultName(static_cast<FaultKind>(i)),
                    static_cast<unsigned long long>(faults.injected[i]));
        // A very short run can fail here. The buggies come in turn, so missing acknowledgements
        // need the third connection: with full phases that is 2 + 0.3 + 2 + 0.3 = 4.6 s to 5 + 0.3
        // + 4 + 0.3 = 9.6 s after the first, plus the time the link takes to notice each closing.
        if (faults.injected[i] == 0) {
            failures.push_back(std::string("never injected: ") +
                               FaultName(static_cast<FaultKind>(i)));
        }
    }
    std::printf("  %-42s %6llu\n  %-42s %6llu (failed %llu)\n", "total",
                static_cast<unsigned long long>(faultTotal), "connections to the robot",
                static_cast<unsigned long long>(faults.connects),
                static_cast<unsigned long long>(faults.failedConnects));
    // The first connection is no reconnection, so it takes two.
    if (faults.connects < 2) failures.push_back("the link never reconnected");
    std::printf("  %-42s %6llu\n", "connections told of bytes not understood",
                static_cast<unsigned long long>(faults.unknownBytesNotices));
    const auto strays = faults.injected[static_cast<std::size_t>(FaultKind::StrayBytes)];
    // The two counts are not compared: a connection gives at most one notice, however many stray
    // bytes it gets.
    if (strays != 0 && faults.unknownBytesNotices == 0) {
        failures.push_back("stray bytes were sent, and the link never told of them");
    }

    std::printf(
        "resident memory: %llu KiB at start, %llu KiB after the %lld s warm-up, %llu KiB at the "
        "end\n",
        static_cast<unsigned long long>(startKiB), static_cast<unsigned long long>(warmKiB),
        static_cast<long long>(warmUp.count()), static_cast<unsigned long long>(endKiB));
    // A tenth more than after the warm-up, and 4 MiB: from 50000 KiB the limit is 50000 + 5000 +
    // 4096 = 59096 KiB, and 59097 fails.
    const std::uint64_t allowedKiB = warmKiB + warmKiB / 10 + 4096;
    if (SanitizedBuild()) {
        // The sanitizers keep freed memory in quarantine or shadow it, so resident memory says
        // nothing about leaks here; AddressSanitizer's leak check stands in for it.
        std::printf("  (not compared in a sanitizer build)\n");
    } else if (warmKiB == 0 || endKiB == 0) {
        // ResidentKiB gives 0 when it cannot read the figure. Tested before the limit, as a
        // warm-up figure of 0 would make ordinary use look like growth.
        failures.push_back("resident memory could not be read");
    } else if (endKiB > allowedKiB) {
        failures.push_back("resident memory grew from " + std::to_string(warmKiB) + " KiB to " +
                           std::to_string(endKiB) + " KiB");
    }

    const auto longestPoll = served.waits[static_cast<std::size_t>(RequestKind::Poll)].Longest();
    // Microseconds against milliseconds: chrono converts both to the finer unit, so 100.001 ms
    // already exceeds a bound of 100 ms.
    if (longestPoll > loadSettings.pollBound) {
        char text[96];
        std::snprintf(text, sizeof text, "a poll waited %.1f ms for its answer, more than %lld ms",
                      Ms(longestPoll), static_cast<long long>(loadSettings.pollBound.count()));
        failures.push_back(text);
    }
    if (served.broken != 0)
        failures.push_back(std::to_string(served.broken) + " answers were broken");
    if (served.overdue != 0) {
        failures.push_back(std::to_string(served.overdue) + " answers did not come within " +
                           std::to_string(loadSettings.answerBound.count()) + " ms");
    }
    if (served.dropped != 0) {
        failures.push_back(std::to_string(served.dropped) +
                           " connections were ended by the bridge");
    }
    if (!freshServed) failures.push_back("a new editor connection was not served after the load");
    // Each recorded problem is a failure of its own, so the counts above come with the first few
    // cases in words.
    for (const std::string& problem : served.problems) failures.push_back(problem);
    for (const std::string& problem : faults.problems) failures.push_back(problem);

    if (failures.empty()) {
        std::printf("soak passed\n");
        return 0;
    }
    for (const std::string& failure : failures) std::printf("FAILED: %s\n", failure.c_str());
    return 1;
}
