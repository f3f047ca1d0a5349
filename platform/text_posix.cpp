// Text on POSIX: the system's words for an error, and the log's ways out (standard output, the
// system log, the log file and where it lives).

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "output_log.h"
#include "system_error_text.h"

namespace {

// What a path names, when it is not a plain file.
const char* KindOf(mode_t mode) {
    if (S_ISREG(mode)) return nullptr;
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device";
}

// A reader of standard output that has gone (`norvane --headless | head -n 1`, with SIGPIPE
// ignored) or a terminal that was closed fails every write from then on: standard output is
// given up at the first such failure, so that nothing is tried again and again.
std::atomic<bool> standardOutputGone{false};

void WriteStandardOutput(const std::string& text) {
    if (standardOutputGone.load()) return;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
        return;
    // A write cut short by a signal, or refused by a standard output that does not wait, may
    // work next time; this text is lost either way.
    if (errno != EINTR && errno != EAGAIN) standardOutputGone.store(true);
    std::clearerr(stdout);
}

}  // namespace

std::string SystemErrorText(int code) {
    char buffer[256] = {};
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    return ::strerror_r(code, buffer, sizeof buffer);
}

void COutputLog::WriteToSystem(const std::string& text) {
    WriteStandardOutput(text);
    // The system log is line-based: the text's own CR LF would only add noise there.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    syslog(LOG_DEBUG, "%s", line.c_str());
}

std::string LogFile::FolderOf(const std::string& file) {
    const std::size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

int LogFile::MakeFolders(const std::string& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    if (const std::string parent = FolderOf(folder); !parent.empty() && parent != folder) {
        if (const int error = MakeFolders(parent); error != 0) return error;
    }
    // Another program may make it meanwhile: what counts is that it is there.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

const char* LogFile::OtherKindAt(const std::string& file) {
    struct stat status {};
    // Nothing there yet, or nothing that can be looked at: opening it says why.
    if (::stat(file.c_str(), &status) != 0) return nullptr;
    return KindOf(status.st_mode);
}

int LogFile::OpenForAppending(const std::string& file, FileHandle& opened, std::uint64_t& size,
                              const char*& otherKind) {
    // O_NONBLOCK: opening a pipe that nobody reads waits for a reader, for ever. O_NOCTTY: a
    // terminal named by mistake does not become the program's own.
    FileHandle fd(::open(file.c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
    if (!fd) return errno;
    const int descriptor = static_cast<int>(fd.get());
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return errno;
    otherKind = KindOf(status.st_mode);
    if (otherKind != nullptr) return 0;
    // A plain file's writes never wait, but the flag would be a surprise to whoever looks.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    opened = std::move(fd);
    size = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

int LogFile::WriteAll(FileTraits::Handle file, std::string_view bytes) {
    const int fd = static_cast<int>(file);
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

void LogFile::FileTraits::Close(Handle file) {
    ::close(static_cast<int>(file));
}

int LogFile::Replace(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string LogFilePathFor(const EnvironmentReader& env) {
    // Relative values are to be ignored: they would name a different folder in every working
    // folder the program is started from.
    const auto folder = [&env](const char* name) -> std::string {
        std::string value = env(name).value_or("");
        if (!value.starts_with('/')) return {};
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        return value == "/" ? std::string() : value;
    };
    if (const std::string state = folder("XDG_STATE_HOME"); !state.empty()) {
        return state + "/norvane/norvane.log";
    }
    // The root as a home folder is an account that has none (a service's, say).
    if (const std::string home = folder("HOME"); !home.empty()) {
        return home + "/.local/state/norvane/norvane.log";
    }
    return {};
}

std::string DefaultLogFilePath() {
    return LogFilePathFor([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    });
}
