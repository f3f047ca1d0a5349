#include "resident_memory.h"

#include <cstdio>
#include <cstring>

std::uint64_t ResidentKiB() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    std::uint64_t kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned long long value = 0;
        if (std::strncmp(line, "VmRSS:", 6) == 0 && std::sscanf(line + 6, "%llu", &value) == 1) {
            kib = value;
            break;
        }
    }
    std::fclose(status);
    return kib;
}
