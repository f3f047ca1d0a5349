#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "environment_of.h"
#include "output_log.h"
#include "wide_text_windows.h"

namespace {

class RecordingPane final : public LogPaneView {
  public:
    void ShowAppendedText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// Reads the system's debug output as DebugView does: through the shared buffer that
// OutputDebugString fills when no debugger is attached.
class DebugOutputReader {
  public:
    DebugOutputReader()
        : bufferReady(::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY")),
          dataReady(::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY")),
          mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                       L"DBWIN_BUFFER")),
          view(mapping ? ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4096) : nullptr) {}
    ~DebugOutputReader() {
        if (view != nullptr) ::UnmapViewOfFile(view);
        for (HANDLE handle : {mapping, dataReady, bufferReady}) {
            if (handle != nullptr) ::CloseHandle(handle);
        }
    }
    [[nodiscard]] bool Ready() const { return view != nullptr && bufferReady && dataReady; }
    // The next text written to the debug output, or "" when none comes in time.
    std::string Next() {
        ::SetEvent(bufferReady);
        if (::WaitForSingleObject(dataReady, 5000) != WAIT_OBJECT_0) return {};
        const char* text = static_cast<const char*>(view) + sizeof(DWORD);  // after the pid
        return std::string(text, ::strnlen(text, 4096 - sizeof(DWORD)));
    }

  private:
    HANDLE bufferReady;
    HANDLE dataReady;
    HANDLE mapping;
    void* view;
};

TEST(WindowsOutputLog, EveryTextGoesToTheDebugOutputAndThePaneUnchanged) {
    DebugOutputReader debugOutput;
    ASSERT_TRUE(debugOutput.Ready());
    RecordingPane pane;
    COutputLog log;
    log.AttachPane(&pane);

    const std::vector<std::string> texts = {"Connecting...\r\n", "Connect", "ed\r\n"};
    std::vector<std::string> seen;
    // The writer waits for the reader between texts, so it runs beside it.
    std::thread writer([&] {
        for (const std::string& text : texts) log.AppendText(text);
    });
    for (std::size_t i = 0; i < texts.size(); ++i) seen.push_back(debugOutput.Next());
    writer.join();
    EXPECT_EQ(seen, texts);
    EXPECT_EQ(pane.texts, texts);
}

TEST(WindowsOutputLog, TheLogFileLivesInTheLocalApplicationData) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string path;
        const char* label;
    };
    const Case cases[] = {
        {{{"LOCALAPPDATA", "C:\\Users\\Ada\\AppData\\Local"}},
         "C:\\Users\\Ada\\AppData\\Local\\Norvane\\norvane.log",
         "LOCALAPPDATA"},
        {{{"LOCALAPPDATA", "C:\\Users\\Ada\\AppData\\Local\\"}},
         "C:\\Users\\Ada\\AppData\\Local\\Norvane\\norvane.log",
         "a trailing backslash"},
        {{{"LOCALAPPDATA", ""}, {"HOME", "C:\\Users\\Ada"}}, "", "empty"},
        {{{"APPDATA", "C:\\Users\\Ada\\AppData\\Roaming"}}, "", "unset: roaming is no place"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(LogFilePathFor(EnvironmentOf(c.environment)), c.path);
    }
}

// A pupil's user folder may be named outside the system's code page: the narrow environment
// would lose the name.
TEST(WindowsOutputLog, TheProgramsEnvironmentIsReadInFull) {
    const wchar_t* before = ::_wgetenv(L"LOCALAPPDATA");
    const std::wstring kept = before != nullptr ? before : L"";
    ASSERT_EQ(::_wputenv(L"LOCALAPPDATA=C:\\users\\Zo\u00eb \u4e2d\\AppData\\Local"), 0);
    const std::string path = DefaultLogFilePath();
    ASSERT_EQ(::_wputenv((L"LOCALAPPDATA=" + kept).c_str()), 0);
    EXPECT_EQ(path, "C:\\users\\Zo\xC3\xAB \xE4\xB8\xAD\\AppData\\Local\\Norvane\\norvane.log");
}

// Only a file will do: a device Windows keeps a name for in every folder, or a pipe, is refused
// before anything is made for it, and opening it never waits for its other end. Names that only
// look like those are files.
TEST(WindowsOutputLog, AnythingButAFileIsRefusedAtOnce) {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    const std::string folder =
        Utf8FromWide(temp) + "norvane-log-" + std::to_string(::GetCurrentProcessId());
    const std::string missing = folder + "\\missing";
    // A pipe with its server there, waiting for a client, as another program could offer.
    const std::string pipe = "\\\\.\\pipe\\norvane-log-" + std::to_string(::GetCurrentProcessId());
    const HANDLE server = ::CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1,
                                             0, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);

    struct Case {
        std::string path;
        const char* kind;  // null: a file
    };
    const Case cases[] = {
        {"NUL", "a device"},
        {"con", "a device"},
        {missing + "\\COM1.txt", "a device"},
        {missing + "\\lpt9.log", "a device"},
        {"CONOUT$", "a device"},
        {pipe, "a pipe"},
        {"\\\\.\\pipe\\nobody-serves-this", "a pipe"},
        {"//./PIPE/nobody-serves-this", "a pipe"},
        {"\\\\.\\C:", "a device"},
        {folder + "\\console.log", nullptr},
        {folder + "\\nul-device.txt", nullptr},
        {folder + "\\COM10.log", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogFile file;
        if (c.kind == nullptr) {
            EXPECT_TRUE(file.Open(c.path)) << file.problem;
            continue;
        }
        EXPECT_FALSE(file.Open(c.path));
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.problem,
                  "cannot use " + c.path + " for its log: it is " + c.kind + ", not a file");
    }
    EXPECT_EQ(::GetFileAttributesW(WideFromUtf8(missing).c_str()), INVALID_FILE_ATTRIBUTES)
        << "a folder was made for a device";
    ::CloseHandle(server);
    for (const char* name : {"console.log", "nul-device.txt", "COM10.log"}) {
        ::DeleteFileW(WideFromUtf8(folder + "\\" + name).c_str());
    }
    ::RemoveDirectoryW(WideFromUtf8(folder).c_str());
}

}  // namespace
