// Text on Windows: UTF-8 to UTF-16 and back, the system's words for an error, and the log's ways
// out (standard output, the debug output, the log file and where it lives).

#include <windows.h>
//
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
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

bool SameLetters(std::wstring_view text, std::wstring_view upper) {
    return text.size() == upper.size() &&
           std::equal(text.begin(), text.end(), upper.begin(),
                      [](wchar_t a, wchar_t b) { return ::towupper(a) == b; });
}

// The names Windows keeps for devices in every folder, with or without an extension: "NUL",
// "con.log", C:\logs\COM1.txt.
bool IsDeviceName(std::wstring_view path) {
    std::wstring_view name = path.substr(path.find_last_of(L"\\/:") + 1);
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
    for (const std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (SameLetters(name, device)) return true;
    }
    return name.size() == 4 &&
           (SameLetters(name.substr(0, 3), L"COM") || SameLetters(name.substr(0, 3), L"LPT")) &&
           name[3] >= L'1' && name[3] <= L'9';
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

void COutputLog::WriteToSystem(const std::string& text) {
    const std::wstring wide = WideFromUtf8(text);
    WriteStandardOutput(text, wide);
    ::OutputDebugStringW(wide.c_str());
}

std::string LogFile::FolderOf(const std::string& file) {
    const std::size_t separator = file.find_last_of("\\/");
    if (separator == std::string::npos) return {};
    // The root of a drive keeps its separator: "C:" alone is the drive's current folder.
    if (separator == 0 || (separator == 2 && file[1] == ':')) return file.substr(0, separator + 1);
    return file.substr(0, separator);
}

int LogFile::MakeFolders(const std::string& folder) {
    const std::wstring wide = WideFromUtf8(folder);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ERROR_DIRECTORY;
    }
    if (const DWORD error = ::GetLastError();
        error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        return static_cast<int>(error);
    }
    if (const std::string parent = FolderOf(folder); !parent.empty() && parent != folder) {
        if (const int error = MakeFolders(parent); error != 0) return error;
    }
    // Another program may make it meanwhile: what counts is that it is there.
    if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS) return static_cast<int>(error);
    }
    return 0;
}

const char* LogFile::OtherKindAt(const std::string& file) {
    const std::wstring wide = WideFromUtf8(file);
    // The device namespace names pipes and devices, never a file in a folder.
    if (wide.starts_with(L"\\\\.\\") || wide.starts_with(L"//./")) {
        return SameLetters(std::wstring_view(wide).substr(4, 5), L"PIPE\\") ||
                       SameLetters(std::wstring_view(wide).substr(4, 5), L"PIPE/")
                   ? "a pipe"
                   : "a device";
    }
    if (IsDeviceName(wide)) return "a device";
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "a folder";
    }
    return nullptr;
}

int LogFile::OpenForAppending(const std::string& file, FileHandle& opened, std::uint64_t& size,
                              const char*& otherKind) {
    // Shared every way, so that a second Norvane can append too and the file can be read, and
    // renamed by whichever program finds it full. A pipe's other end is there or not: the call
    // does not wait for one.
    const HANDLE handle = ::CreateFileW(WideFromUtf8(file).c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
    FileHandle owned(reinterpret_cast<FileTraits::Handle>(handle));
    if (const DWORD type = ::GetFileType(handle); type != FILE_TYPE_DISK) {
        otherKind = type == FILE_TYPE_PIPE ? "a pipe" : "a device";
        return 0;
    }
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handle, &length)) return static_cast<int>(::GetLastError());
    size = static_cast<std::uint64_t>(length.QuadPart);
    opened = std::move(owned);
    return 0;
}

int LogFile::WriteAll(FileTraits::Handle file, std::string_view bytes) {
    const auto handle = reinterpret_cast<HANDLE>(file);
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            return static_cast<int>(::GetLastError());
        }
        bytes.remove_prefix(written);
    }
    return 0;
}

void LogFile::FileTraits::Close(Handle file) {
    ::CloseHandle(reinterpret_cast<HANDLE>(file));
}

int LogFile::Replace(const std::string& from, const std::string& to) {
    if (::MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING)) {
        return 0;
    }
    return static_cast<int>(::GetLastError());
}

std::string LogFilePathFor(const EnvironmentReader& env) {
    std::string folder = env("LOCALAPPDATA").value_or("");
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    if (folder.empty()) return {};
    return folder + "\\Norvane\\norvane.log";
}

std::string DefaultLogFilePath() {
    // The wide environment: a user's folder may have a name outside the system's code page.
    return LogFilePathFor([](const char* name) -> std::optional<std::string> {
        const wchar_t* value = ::_wgetenv(WideFromUtf8(name).c_str());
        if (value == nullptr) return std::nullopt;
        return Utf8FromWide(value);
    });
}
