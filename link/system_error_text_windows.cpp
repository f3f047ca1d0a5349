#include <windows.h>

#include <memory>
#include <string_view>

#include "system_error_text.h"
#include "wide_text_windows.h"

namespace {

struct LocalFreer {
    void operator()(wchar_t* text) const { ::LocalFree(text); }
};

}  // namespace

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
