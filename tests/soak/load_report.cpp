#include "load_report.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

bool ReadLoadCommandLine(int argc, const char* const* argv, bool takesPort,
                         LoadCommandLine& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) return false;
        char* end = nullptr;
        const long value = std::strtol(argv[++i], &end, 10);
        if (*end != '\0' || value <= 0) return false;
        if (takesPort && flag == "--port" && value <= 65535) {
            options.port = static_cast<std::uint16_t>(value);
        } else if (flag == "--seconds") {
            options.duration = std::chrono::seconds(value);
        } else if (flag == "--connections" && value <= 30) {
            options.connections = static_cast<std::size_t>(value);
        } else {
            return false;
        }
    }
    return !takesPort || options.port != 0;
}

double Ms(std::chrono::microseconds wait) {
    return static_cast<double>(wait.count()) / 1000.0;
}

std::uint64_t PrintWaits(const LoadFigures& figures) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < REQUEST_KIND_COUNT; ++i) {
        const WaitHistogram& waits = figures.waits[i];
        total += waits.Count();
        std::printf("  %-8s %8llu   %8.2f ms %8.2f ms %9.2f ms\n",
                    KindName(static_cast<RequestKind>(i)),
                    static_cast<unsigned long long>(waits.Count()), Ms(waits.AtMost(0.5)),
                    Ms(waits.AtMost(0.99)), Ms(waits.Longest()));
    }
    return total;
}
