#include <windows.h>
//
#include <cstdio>

#include "output_log.h"
#include "wide_text_windows.h"

namespace {

// A GUI program has a standard output only when it was given one (redirected, or the parent's
// console it attached to); without one this copy is lost, as on a desktop started program.
void WriteStandardOutput(const std::string& text, const std::wstring& wide) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    // Anything the program printed through the C library goes first.
    std::fflush(stdout);
    DWORD written = 0;
    DWORD mode = 0;
    // A console shows UTF-16 as it is; a file or pipe gets the UTF-8 bytes.
    if (::GetConsoleMode(out, &mode)) {
        (void)::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    (void)::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

void COutputLog::AppendText(const std::string& text) {
    const std::wstring wide = WideFromUtf8(text);
    WriteStandardOutput(text, wide);
    ::OutputDebugStringW(wide.c_str());
    if (pane != nullptr) pane->ShowAppendedText(text);
}
