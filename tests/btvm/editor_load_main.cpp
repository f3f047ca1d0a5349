// The soak's editor traffic against a Norvane that runs elsewhere (in the Bluetooth test
// machine, over a real RFCOMM link): many connections polling at the editor's frame rate with
// the blocks' commands mixed in. Prints the figures; exits 1 on a bad or overdue answer.
//
//   btvm_editor_load --port N [--seconds N] [--connections 1-30]

#include <chrono>
#include <cstdio>
#include <thread>

#include "editor_load.h"
#include "load_report.h"

int main(int argc, char** argv) {
    LoadCommandLine settings;
    if (!ReadLoadCommandLine(argc, argv, true, settings)) {
        std::fprintf(stderr,
                     "usage: btvm_editor_load --port N [--seconds N] [--connections 1-30]\n");
        return 2;
    }
    LoadSettings loadSettings;
    loadSettings.port = settings.port;
    loadSettings.connections = settings.connections;
    // The program holds a motion at most 30 s for its acknowledgement; requests queued behind
    // one may wait that long plus their own turn.
    loadSettings.answerBound = std::chrono::seconds(35);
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
    std::printf(
        "editor load: %lld s, %zu connections; waits (median under, 99%% under, "
        "longest):\n",
        static_cast<long long>(settings.duration.count()), settings.connections);
    const std::uint64_t total = PrintWaits(figures);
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
