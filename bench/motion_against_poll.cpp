// A motion's time over a poll's, on bridges that run as programs side by side: each program
// has a robot over TCP that acknowledges at once, and one editor connection asks it a poll and
// a motion in turn. The ratio takes out what the machine does to both alike (the loopback, the
// parsing), leaving what the motion's road adds; the programs are measured in paired rounds,
// their order switching each round, so that a noisy moment weighs on all alike. Prints, for each
// program, the median over the rounds of its p50 ratio, and for each but the last, its ratio
// over the last program's (the baseline) and in how many rounds it was the higher. Usage:
// bench_motion_against_poll ROUNDS REQUESTS PORT... BASELINE_PORT
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loopback_client.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One request and its answer, in microseconds; negative when the answer is missing.
double RoundTrip(LoopbackClient& client, const std::string& request) {
    const auto start = Clock::now();
    if (!client.Send(request) || !client.ReadAnswer()) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Round {
    double poll = 0;    // p50, us
    double motion = 0;  // p50, us
};

bool Measure(std::uint16_t port, int requests, Round& round) {
    LoopbackClient editor;
    if (!editor.Connect(port)) return false;
    const std::string poll = Get("/poll");
    const std::string motion = Get("/Forwards/100");
    std::vector<double> polls;
    std::vector<double> motions;
    for (int i = 0; i < requests; ++i) {
        const double p = RoundTrip(editor, poll);
        const double m = RoundTrip(editor, motion);
        if (p < 0 || m < 0) return false;
        polls.push_back(p);
        motions.push_back(m);
    }
    round = {Median(polls), Median(motions)};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ROUNDS REQUESTS PORT...\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const int requests = std::atoi(argv[2]);
    std::vector<std::uint16_t> ports;
    for (int i = 3; i < argc; ++i) ports.push_back(static_cast<std::uint16_t>(std::atoi(argv[i])));

    std::vector<std::vector<double>> ratios(ports.size());
    std::vector<std::vector<double>> motionTimes(ports.size());
    std::vector<std::vector<double>> motionOverPoll(ports.size());
    const std::size_t last = ports.size() - 1;
    std::vector<std::vector<double>> overBaseline(ports.size());
    std::vector<int> higher(ports.size(), 0);
    for (int r = 0; r < rounds; ++r) {
        std::vector<Round> measured(ports.size());
        for (std::size_t k = 0; k < ports.size(); ++k) {
            // The order switches each round.
            const std::size_t which = r % 2 == 0 ? k : ports.size() - 1 - k;
            if (!Measure(ports[which], requests, measured[which])) {
                std::fprintf(stderr, "port %u did not answer\n", ports[which]);
                return 1;
            }
        }
        for (std::size_t k = 0; k < ports.size(); ++k) {
            ratios[k].push_back(measured[k].motion / measured[k].poll);
            motionTimes[k].push_back(measured[k].motion);
            motionOverPoll[k].push_back(measured[k].motion - measured[k].poll);
        }
        for (std::size_t k = 0; k < last; ++k) {
            overBaseline[k].push_back(ratios[k].back() / ratios[last].back());
            if (ratios[k].back() > ratios[last].back()) ++higher[k];
        }
    }
    for (std::size_t k = 0; k < ports.size(); ++k) {
        std::printf(
            "port %-6u motion p50 %7.1f us   motion minus poll %7.1f us   motion/poll %5.3f   "
            "(medians of %d rounds)\n",
            ports[k], Median(motionTimes[k]), Median(motionOverPoll[k]), Median(ratios[k]), rounds);
    }
    for (std::size_t k = 0; k < last; ++k) {
        std::printf(
            "port %-6u motion/poll over the baseline's: %5.3fx (median of the rounds' "
            "quotients), higher in %d of %d rounds\n",
            ports[k], Median(overBaseline[k]), higher[k], rounds);
    }
    return 0;
}
