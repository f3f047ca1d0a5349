#include <windows.h>
//
#include <shellapi.h>

#include <cstdio>

#include "wide_text_windows.h"
#include "win32_console.h"

namespace {

bool Usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

void AttachParentConsole() {
    if (Usable(::GetStdHandle(STD_OUTPUT_HANDLE))) return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from the desktop
    // Some systems leave the standard handles unset after attaching; the console's own output
    // buffer then stands in for them.
    if (!Usable(::GetStdHandle(STD_OUTPUT_HANDLE))) {
        const HANDLE console =
            ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (!Usable(console)) return;
        ::SetStdHandle(STD_OUTPUT_HANDLE, console);
        ::SetStdHandle(STD_ERROR_HANDLE, console);
    }
    // The C library set up stdout and stderr at start, when there was nothing to write to.
    FILE* reopened = nullptr;
    (void)::freopen_s(&reopened, "CONOUT$", "w", stdout);
    (void)::freopen_s(&reopened, "CONOUT$", "w", stderr);
}

std::vector<std::string> ArgumentsFromCommandLine(const wchar_t* commandLine) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(commandLine, &count);
    if (words == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(words[i]));
    ::LocalFree(words);
    return arguments;
}
