// The soak's editor traffic against a Norvane that runs elsewhere (in the Bluetooth test
// machine, over a real RFCOMM link): many connections polling at the editor's frame rate with
// the blocks' commands mixed in. Prints the figures; exits 1 on a bad or overdue answer.
//
//   btvm_editor_load --port N [--seconds N] [--connections 1-30]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "editor_load.h"

namespace {

using std::chrono::seconds;

double Ms(std::chrono::microseconds wait) {
    return static_cast<double>(wait.count()) / 1000.0;
}

struct Settings {
    std::uint16_t port = 0;
    seconds duration{60};
    std::size_t connections = 30;
};

bool ReadSettings(int argc, char** argv, Settings& settings) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) return false;
        char* end = nullptr;
        const long value = std::strtol(argv[++i], &end, 10);
        if (*end != '\0' || value <= 0) return false;
        if (flag == "--port" && value <= 65535) {
            settings.port = static_cast<std::uint16_t>(value);
        } else if (flag == "--seconds") {
            settings.duration = seconds(value);
        } else if (flag == "--connections" && value <= 30) {
            settings.connections = static_cast<std::size_t>(value);
        } else {
            return false;
        }
    }
    return settings.port != 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!ReadSettings(argc, argv, settings)) {
        std::fprintf(stderr,
                     "usage: btvm_editor_load --port N [--seconds N] [--connections 1-30]\n");
        return 2;
    }
    LoadSettings loadSettings;
    loadSettings.port = settings.port;
    loadSettings.connections = settings.connections;
    // The program holds a motion at most 30 s for its acknowledgement; requests queued behind
    // one may wait that long plus their own turn.
    loadSettings.answerBound = seconds(35);
    EditorLoad load(loadSettings);
    if (!load.Start()) {
        std::fprintf(stderr, "Cannot open %zu editor connections to port %u\n",
                     settings.connections, static_cast<unsigned>(settings.port));
        return 1;
    }
    std::this_thread::sleep_for(settings.duration);
    load.Stop();

    const LoadFigures figures = load.Figures();
    bool failed = figures.broken != 0 || figures.overdue != 0 || figures.dropped != 0;
    std::uint64_t total = 0;
    std::printf(
        "editor load: %lld s, %zu connections; waits (median under, 99%% under, "
        "longest):\n",
        static_cast<long long>(settings.duration.count()), settings.connections);
    for (std::size_t i = 0; i < REQUEST_KIND_COUNT; ++i) {
        const WaitHistogram& waits = figures.waits[i];
        total += waits.Count();
        std::printf("  %-8s %8llu   %8.2f ms %8.2f ms %9.2f ms\n",
                    KindName(static_cast<RequestKind>(i)),
                    static_cast<unsigned long long>(waits.Count()), Ms(waits.AtMost(0.5)),
                    Ms(waits.AtMost(0.99)), Ms(waits.Longest()));
    }
    const auto polls = figures.waits[static_cast<std::size_t>(RequestKind::Poll)].Count();
    const auto motions = figures.waits[static_cast<std::size_t>(RequestKind::Motion)].Count();
    if (polls == 0 || motions == 0) failed = true;
    std::printf("  total    %8llu; broken %llu, overdue %llu, dropped %llu\n",
                static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(figures.broken),
                static_cast<unsigned long long>(figures.overdue),
                static_cast<unsigned long long>(figures.dropped));
    for (const std::string& problem : figures.problems) std::printf("  %s\n", problem.c_str());
    std::printf("editor load: %s\n", failed ? "FAILED" : "passed");
    return failed ? 1 : 0;
}
