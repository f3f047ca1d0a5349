// The log on POSIX: where the window's log file lives, and a file that takes no more.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "environment_of.h"
#include "output_log.h"

namespace {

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

// /dev/full opens and takes no byte: the first line written fails, and the log says so once.
// Being no regular file, it is never renamed, whatever its bound.
TEST(PosixOutputLog, AFileThatTakesNothingIsToldOnce) {
    LogFile file;
    ASSERT_TRUE(file.Open("/dev/full", 1)) << file.problem;
    RecordingPane pane;
    COutputLog log;
    log.AttachPane(&pane);
    log.AttachFile(&file);
    log.AppendText("Found A\r\n");
    log.AppendText("Found B\r\n");
    EXPECT_EQ(pane.shown,
              "Found A\r\n"
              "The log is no longer written to a file, as Norvane cannot write to /dev/full: No "
              "space left on device\r\n"
              "Found B\r\n");
}

}  // namespace
