// Text on Windows: UTF-8 to UTF-16 and back, the system's words for an error, and the log's
// way out.

#include <windows.h>
//
#include <climits>
#include <cstdio>
#include <memory>
#include <string_view>

#include "output_log.h"
#include "system_error_text.h"
#include "wide_text_windows.h"

namespace {

struct LocalFreer {
    void operator()(wchar_t* text) const { ::LocalFree(text); }
};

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

std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int needed =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string result(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), needed, nullptr, nullptr);
    return result;
}

std::wstring WideFromUtf8(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring result(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), needed);
    return result;
}

std::string SystemErrorText(int code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system writes a pointer to its own buffer where the text would go.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, static_cast<DWORD>(code), LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&buffer),
        0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreer> owned{buffer};
    std::wstring_view text{buffer != nullptr ? buffer : L"", buffer != nullptr ? length : 0};
    // The system's texts end in CR LF; the callers add their own line end.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.remove_suffix(1);
    // Many socket-layer codes have no text, at least under Wine: an empty log line would leave
    // the teacher with nothing at all.
    if (text.empty()) return "Unknown error " + std::to_string(code);
    return Utf8FromWide(text);
}

void COutputLog::AppendText(const std::string& text) {
    const std::wstring wide = WideFromUtf8(text);
    WriteStandardOutput(text, wide);
    ::OutputDebugStringW(wide.c_str());
    if (pane != nullptr) pane->ShowAppendedText(text);
}
