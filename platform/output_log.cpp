// The log's channel and its file, the same on every platform; the system calls beneath them are
// in text_posix.cpp and text_windows.cpp.

#include "output_log.h"

#include <utility>

#include "system_error_text.h"

namespace {

constexpr std::string_view ROTATED_SUFFIX = ".1";

}  // namespace

LogFile::~LogFile() {
    // A last text without its line end is still part of the log.
    if (IsOpen() && !unfinished.empty()) (void)WriteLine(std::exchange(unfinished, {}));
}

bool LogFile::Open(const std::string& filePath, std::uint64_t bound) {
    handle.reset();
    path = filePath;
    limit = bound;
    unfinished.clear();
    problem.clear();
    // Told before anything is made for it.
    if (const char* kind = OtherKindAt(path); kind != nullptr) {
        problem = NotAFileProblem(kind);
        return false;
    }
    if (const std::string folder = Folder(); !folder.empty()) {
        if (const int error = MakeFolders(folder); error != 0) {
            problem = "cannot make the folder " + folder + ": " + SystemErrorText(error);
            return false;
        }
    }
    const char* kind = nullptr;
    if (const int error = OpenForAppending(path, handle, size, kind); error != 0) {
        problem = "cannot open " + path + ": " + SystemErrorText(error);
        return false;
    }
    // Something else may have taken the name since the first look.
    if (kind != nullptr) {
        problem = NotAFileProblem(kind);
        return false;
    }
    return true;
}

std::string LogFile::NotAFileProblem(const char* kind) const {
    return "cannot use " + path + " for its log: it is " + kind + ", not a file";
}

std::string LogFile::Folder() const {
    return FolderOf(path);
}

bool LogFile::Write(std::string_view text) {
    if (!IsOpen()) return false;
    // Lines end at LF (alone or after CR): the line end stays with its line.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            unfinished.append(text);
            return true;
        }
        bool written = false;
        if (unfinished.empty()) {
            written = WriteLine(text.substr(0, end + 1));
        } else {
            unfinished.append(text.substr(0, end + 1));
            written = WriteLine(std::exchange(unfinished, {}));
        }
        if (!written) return false;
        text.remove_prefix(end + 1);
    }
    return true;
}

bool LogFile::WriteLine(std::string_view line) {
    // A line longer than the bound still goes whole, into a file of its own.
    if (size > 0 && size + line.size() > limit && !StartNewFile()) return false;
    if (const int error = WriteAll(handle.get(), line); error != 0) {
        Fail("cannot write to " + path + ": " + SystemErrorText(error));
        return false;
    }
    size += line.size();
    return true;
}

bool LogFile::StartNewFile() {
    handle.reset();
    const std::string older = path + std::string(ROTATED_SUFFIX);
    if (const int error = Replace(path, older); error != 0) {
        Fail("cannot rename " + path + " to " + older + ": " + SystemErrorText(error));
        return false;
    }
    const char* kind = nullptr;
    if (const int error = OpenForAppending(path, handle, size, kind); error != 0) {
        Fail("cannot open " + path + ": " + SystemErrorText(error));
        return false;
    }
    if (kind != nullptr) {
        Fail(NotAFileProblem(kind));
        return false;
    }
    return true;
}

void LogFile::Fail(std::string what) {
    problem = std::move(what);
    unfinished.clear();
    handle.reset();
}

void COutputLog::AppendText(const std::string& text) {
    WriteToSystem(text);
    WriteToFileAndPane(text);
}

void COutputLog::PassOn(const std::string& text) {
    WriteToFileAndPane(text);
}

void COutputLog::WriteToFileAndPane(const std::string& text) {
    std::string failure;
    if (file != nullptr && !file->Write(text)) {
        failure = "The log is no longer written to a file, as Norvane " + file->problem + "\r\n";
        file = nullptr;
    }
    if (pane != nullptr) pane->ShowAppendedText(text);
    if (failure.empty()) return;
    WriteToSystem(failure);
    if (pane != nullptr) pane->ShowAppendedText(failure);
}
