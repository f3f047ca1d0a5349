#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "unique_handle.h"

// Where the log's text is shown. The window supplies one; tests supply their own.
class LogPaneView {
  public:
    virtual ~LogPaneView() = default;
    // Called with each appended text, in order, on the thread that owns the log.
    virtual void ShowAppendedText(const std::string& text) = 0;
};

// The log's copy on disk, so that it outlives the window and can be sent to whoever helps: whole
// lines, as the log wrote them, appended to one file. When a line would take the file past its
// bound, the file is renamed to the same name with ".1" added (replacing an older one) and a new
// one is started, so that the two together never hold much more than twice the bound. A line is
// never split between the two: a text without a line end waits for the rest of its line. Only a
// plain file will do: a pipe that nobody reads would hold the program before it starts, and a
// pipe or a device keeps nothing for whoever helps later.
class LogFile {
  public:
    static constexpr std::uint64_t DEFAULT_BOUND = 1024 * 1024;

    LogFile() = default;
    // Writes out a last line still waiting for its end, and closes the file.
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens the file at filePath (UTF-8) for appending, making the folders above it that are
    // missing (only the user may open the ones made on POSIX, as the state folder's rules ask).
    // false, with problem set, when the folder or the file cannot be had, or filePath names a
    // folder, a pipe or a device; it never waits for one.
    [[nodiscard]] bool Open(const std::string& filePath, std::uint64_t bound = DEFAULT_BOUND);
    // Writes the complete lines of what has come so far. false, with problem set and the file
    // closed for good, when a write or the renaming fails; the lines after it are not written.
    [[nodiscard]] bool Write(std::string_view text);
    [[nodiscard]] bool IsOpen() const { return handle.valid(); }
    [[nodiscard]] const std::string& Path() const { return path; }
    // The folder the file is in, as this platform writes paths.
    [[nodiscard]] std::string Folder() const;

    // What failed, as the end of a sentence that begins "Norvane ...": "cannot open
    // /home/ada/norvane.log: Permission denied", "cannot use /tmp/log for its log: it is a pipe,
    // not a file". No line end.
    std::string problem;

  private:
    // A descriptor on POSIX, a HANDLE on Windows, closed by the platform's own call.
    struct FileTraits {
        using Handle = std::intptr_t;
        static constexpr Handle INVALID = -1;
        static void Close(Handle file);
    };
    using FileHandle = UniqueHandle<FileTraits>;

    [[nodiscard]] bool WriteLine(std::string_view line);
    [[nodiscard]] bool StartNewFile();
    void Fail(std::string what);
    [[nodiscard]] std::string NotAFileProblem(const char* kind) const;

    // The platform's own calls (text_posix.cpp, text_windows.cpp). Each returns 0 or the
    // system's code for the failure, for SystemErrorText.
    [[nodiscard]] static int MakeFolders(const std::string& folder);
    // What file names when it is there and is not a plain file, as the log says it ("a folder",
    // "a pipe", "a device"); null for a plain file, or when there is nothing there yet.
    [[nodiscard]] static const char* OtherKindAt(const std::string& file);
    // Opens without waiting for anybody, a pipe's reader or a device. When what it opened is
    // not a plain file after all, otherKind says what it is and nothing is kept open; otherwise
    // `size` is the file's length as it was opened.
    [[nodiscard]] static int OpenForAppending(const std::string& file, FileHandle& opened,
                                              std::uint64_t& size, const char*& otherKind);
    [[nodiscard]] static int WriteAll(FileTraits::Handle file, std::string_view bytes);
    [[nodiscard]] static int Replace(const std::string& from, const std::string& to);
    [[nodiscard]] static std::string FolderOf(const std::string& file);

    std::string path;
    std::uint64_t limit = DEFAULT_BOUND;
    FileHandle handle;
    std::uint64_t size = 0;
    std::string unfinished;  // the start of a line whose end has not come yet
};

// Reads one variable of the environment as UTF-8; none when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// The window's log file in the user's state folder, as env describes the user: on Linux
// $XDG_STATE_HOME/norvane/norvane.log, or ~/.local/state/norvane/norvane.log when
// XDG_STATE_HOME is unset, empty or not an absolute path (such a value is to be ignored); on
// Windows %LOCALAPPDATA%\Norvane\norvane.log. Empty when env names no such folder.
[[nodiscard]] std::string LogFilePathFor(const EnvironmentReader& env);
// The same from the program's own environment.
[[nodiscard]] std::string DefaultLogFilePath();

// The one channel for status lines. Every text goes to standard output, to the system log at
// debug level, to the log file when one is attached, and then to the pane when one is attached.
// Texts are UTF-8 and carry their own line ends ("\r\n"); the log adds nothing. One thread at a
// time writes to a log: the program's on its main thread (the window's, or the headless loop's);
// the window's connect attempt, on a thread of its own, has a log of its own whose pane passes
// the lines on.
class COutputLog {
  public:
    void AppendText(const std::string& text);
    // A text that another log has written to standard output and the system log already (the
    // connect attempt's): it goes on to this log's file and pane.
    void PassOn(const std::string& text);
    void AttachPane(LogPaneView* view) { pane = view; }
    // The file must stay open while attached. When a write to it fails, the log says so once, in
    // every other place, and writes to the file no more.
    void AttachFile(LogFile* logFile) { file = logFile; }

  private:
    // Standard output and the system's log (the platform's own, in text_posix.cpp and
    // text_windows.cpp).
    static void WriteToSystem(const std::string& text);
    void WriteToFileAndPane(const std::string& text);

    LogPaneView* pane = nullptr;
    LogFile* file = nullptr;
};
