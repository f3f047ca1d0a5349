// The log on POSIX: where the window's log file lives, what it takes for its file, and a file
// that takes no more.

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "environment_of.h"
#include "output_log.h"
#include "unique_fd.h"

namespace {

// A folder of the test's own under /tmp (short enough for a socket's path), removed with all it
// holds.
class ScratchFolder {
  public:
    ScratchFolder() {
        char name[] = "/tmp/norvane-log-XXXXXX";
        if (::mkdtemp(name) != nullptr) path = name;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string path;  // empty when it could not be made
};

class RecordingPane final : public LogPaneView {
  public:
    void ShowAppendedText(const std::string& text) override { shown += text; }
    std::string shown;
};

TEST(PosixOutputLog, TheStateFolderFollowsTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string path;
        const char* label;
    };
    const Case cases[] = {
        {{{"XDG_STATE_HOME", "/srv/state"}, {"HOME", "/home/ada"}},
         "/srv/state/norvane/norvane.log",
         "XDG_STATE_HOME first"},
        {{{"HOME", "/home/ada"}}, "/home/ada/.local/state/norvane/norvane.log", "HOME alone"},
        {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/ada"}},
         "/home/ada/.local/state/norvane/norvane.log",
         "empty XDG_STATE_HOME"},
        {{{"XDG_STATE_HOME", "state"}, {"HOME", "/home/ada"}},
         "/home/ada/.local/state/norvane/norvane.log",
         "relative XDG_STATE_HOME is ignored"},
        {{{"XDG_STATE_HOME", "/srv/state//"}},
         "/srv/state/norvane/norvane.log",
         "trailing slashes"},
        {{{"HOME", "/home/ada/"}},
         "/home/ada/.local/state/norvane/norvane.log",
         "HOME with a trailing slash"},
        {{}, "", "neither"},
        {{{"HOME", ""}}, "", "empty HOME"},
        {{{"HOME", "home"}}, "", "relative HOME"},
        {{{"HOME", "/"}}, "", "the root as HOME: an account without a home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(LogFilePathFor(EnvironmentOf(c.environment)), c.path);
    }
}

// The file opens and takes no byte, as one past the size limit of the process (SIGXFSZ ignored,
// as a full disk or a quota would fail the write): the first line written fails, and the log
// says so once.
TEST(PosixOutputLog, AFileThatTakesNothingIsToldOnce) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string path = scratch.path + "/norvane.log";
    LogFile file;
    ASSERT_TRUE(file.Open(path)) << file.problem;

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit none{0, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    RecordingPane pane;
    COutputLog log;
    log.AttachPane(&pane);
    log.AttachFile(&file);
    log.AppendText("Found A\r\n");
    log.AppendText("Found B\r\n");
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &before, nullptr), 0);

    EXPECT_EQ(pane.shown,
              "Found A\r\nThe log is no longer written to a file, as Norvane cannot write to " +
                  path + ": " + std::strerror(EFBIG) + "\r\nFound B\r\n");
    EXPECT_FALSE(file.IsOpen());
}

// Only a file will do, and a look at the name never waits: a pipe that nobody reads would
// otherwise hold the program before it starts, for as long as nobody reads it.
TEST(PosixOutputLog, AnythingButAFileIsRefusedAtOnce) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string pipe = scratch.path + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    const std::string socketPath = scratch.path + "/socket";
    const UniqueFd listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::string path;
        const char* kind;
    };
    const Case cases[] = {
        {pipe, "a pipe"},
        {scratch.path, "a folder"},
        {"/dev/null", "a device"},
        {socketPath, "a socket"},
    };
    // A wait in Open ends the test program instead of the test run.
    ::alarm(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogFile file;
        EXPECT_FALSE(file.Open(c.path));
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.problem,
                  "cannot use " + c.path + " for its log: it is " + c.kind + ", not a file");
    }
    ::alarm(0);
}

}  // namespace
