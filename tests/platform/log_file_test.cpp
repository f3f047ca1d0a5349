// The log's file, the same on every platform: whole lines, the bound and the one older file, and
// what the log says when the file cannot be had.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "output_log.h"

namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path FromUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// A folder of the test's own, with a name outside ASCII as a pupil's user folder may have.
class LogFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() /
                 FromUtf8(std::string("norvane-log-Zo\xC3\xAB-") + info->name());
        fs::remove_all(folder);
        ASSERT_TRUE(fs::create_directories(folder));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // name's "/" as the platform writes it.
    [[nodiscard]] std::string PathOf(const std::string& name) const {
        return Utf8((folder / FromUtf8(name)).make_preferred());
    }
    // The whole file, or "<none>" when there is no such file.
    [[nodiscard]] static std::string Contents(const std::string& path) {
        std::ifstream in(FromUtf8(path), std::ios::binary);
        if (!in) return "<none>";
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Put(const std::string& path, const std::string& text) {
        std::ofstream out(FromUtf8(path), std::ios::binary);
        out << text;
    }

    fs::path folder;
};

class RecordingPane final : public LogPaneView {
  public:
    void ShowAppendedText(const std::string& text) override { shown += text; }
    std::string shown;
};

TEST_F(LogFileTest, KeepsWholeLinesAsTheyCame) {
    const std::string path = PathOf("norvane.log");
    Put(path, "From the last run\r\n");
    {
        LogFile file;
        ASSERT_TRUE(file.Open(path)) << file.problem;
        EXPECT_EQ(file.Folder(), Utf8(folder));
        for (const char* text : {"Connecting...\r\n", "Connect", "ed! (try scratch)\r\nFound B",
                                 "\xC3\xBF\r\n", "no end"}) {
            ASSERT_TRUE(file.Write(text));
        }
        // Part of a line waits for its end.
        EXPECT_EQ(Contents(path),
                  "From the last run\r\nConnecting...\r\nConnected! (try scratch)\r\n"
                  "Found B\xC3\xBF\r\n");
    }
    // Closing writes what was left, so that nothing of the log is lost.
    EXPECT_EQ(Contents(path),
              "From the last run\r\nConnecting...\r\nConnected! (try scratch)\r\n"
              "Found B\xC3\xBF\r\nno end");
}

TEST_F(LogFileTest, StartsANewFileAtTheBoundKeepingOneOlder) {
    const std::string path = PathOf("norvane.log");
    const std::string older = path + ".1";
    Put(older, "the oldest\r\n");
    LogFile file;
    ASSERT_TRUE(file.Open(path, 20)) << file.problem;

    // Each row: the text written, then the two files. "line N\r\n" is 8 bytes: two fit in 20.
    struct Step {
        std::string text;
        std::string current;
        std::string previous;
        const char* label;
    };
    const std::string longLine = "1234567890123456789012\r\n";
    const Step steps[] = {
        {longLine, longLine, "the oldest\r\n",
         "longer than the bound, into the empty file: whole, and nothing renamed"},
        {"line 1\r\n", "line 1\r\n", longLine, "after the long line: a new file"},
        {"line 2\r\n", "line 1\r\nline 2\r\n", longLine, "16 of 20"},
        {"line 3\r\n", "line 3\r\n", "line 1\r\nline 2\r\n", "24 would pass it: a new file"},
        {"line 4\r\nline 5\r\n", "line 5\r\n", "line 3\r\nline 4\r\n", "one text, two lines"},
        {longLine, longLine, "line 5\r\n", "longer than the bound: whole, on its own"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        ASSERT_TRUE(file.Write(step.text)) << file.problem;
        EXPECT_EQ(Contents(path), step.current);
        EXPECT_EQ(Contents(older), step.previous);
    }
    EXPECT_EQ(Contents(path + ".1.1"), "<none>");
}

TEST_F(LogFileTest, AFullFileFromTheLastRunIsRenamedAtTheFirstLine) {
    const std::string path = PathOf("norvane.log");
    Put(path, std::string(20, 'x'));
    LogFile file;
    ASSERT_TRUE(file.Open(path, 20)) << file.problem;
    ASSERT_TRUE(file.Write("Found A\r\n"));
    EXPECT_EQ(Contents(path), "Found A\r\n");
    EXPECT_EQ(Contents(path + ".1"), std::string(20, 'x'));
}

TEST_F(LogFileTest, MakesTheMissingFolders) {
    const std::string path = PathOf("state/norvane/norvane.log");
    LogFile file;
    ASSERT_TRUE(file.Open(path)) << file.problem;
    ASSERT_TRUE(file.Write("Found A\r\n"));
    EXPECT_EQ(Contents(path), "Found A\r\n");
    EXPECT_EQ(file.Folder(), PathOf("state/norvane"));
}

// A file where a folder should be stands in for any folder that cannot be made or written:
// permissions would not stop the tests' user where that is an administrator.
TEST_F(LogFileTest, SaysWhyTheFileCannotBeHad) {
    Put(PathOf("state"), "not a folder");
    ASSERT_TRUE(fs::create_directories(folder / "norvane.log"));
    struct Case {
        std::string path;
        std::string start;  // how the problem begins
        bool systemWords;   // whether the system's own words follow
        const char* label;
    };
    const Case cases[] = {
        {PathOf("state/norvane/norvane.log"),
         "cannot make the folder " + PathOf("state/norvane") + ": ", true, "a file in the way"},
        {PathOf("norvane.log"),
         "cannot use " + PathOf("norvane.log") + " for its log: it is a folder, not a file", false,
         "a folder where the file should be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogFile file;
        EXPECT_FALSE(file.Open(c.path));
        EXPECT_FALSE(file.IsOpen());
        EXPECT_TRUE(file.problem.starts_with(c.start)) << file.problem;
        if (c.systemWords) {
            EXPECT_GT(file.problem.size(), c.start.size()) << file.problem;
        } else {
            EXPECT_EQ(file.problem, c.start);
        }
        EXPECT_FALSE(file.Write("Found A\r\n"));
    }
}

TEST_F(LogFileTest, TheLogSendsEveryTextToTheFileAsToThePane) {
    const std::string path = PathOf("norvane.log");
    LogFile file;
    ASSERT_TRUE(file.Open(path)) << file.problem;
    RecordingPane pane;
    COutputLog log;
    log.AttachPane(&pane);
    log.AttachFile(&file);
    log.AppendText("Connecting to simulator\r\n");
    // The connect attempt's own log has written these to standard output already.
    log.PassOn("Connecting...\r\n");
    log.PassOn("Connected! (try scratch)\r\n");
    log.AppendText("Disconnected.\r\n");
    const std::string all =
        "Connecting to simulator\r\nConnecting...\r\nConnected! (try scratch)\r\nDisconnected.\r\n";
    EXPECT_EQ(pane.shown, all);
    EXPECT_EQ(Contents(path), all);
}

// The older file cannot be replaced (a folder has its name): the log says so once, in plain
// words, and goes on everywhere but in the file.
TEST_F(LogFileTest, TheLogSaysOnceThatTheFileFailed) {
    const std::string path = PathOf("norvane.log");
    ASSERT_TRUE(fs::create_directories(folder / "norvane.log.1"));
    Put(PathOf("norvane.log.1/keep"), "so that the folder is not empty");
    LogFile file;
    ASSERT_TRUE(file.Open(path, 20)) << file.problem;
    RecordingPane pane;
    COutputLog log;
    log.AttachPane(&pane);
    log.AttachFile(&file);
    for (const char* text : {"line 1\r\n", "line 2\r\n", "line 3\r\n", "line 4\r\n"}) {
        log.AppendText(text);
    }

    const std::string told = "The log is no longer written to a file, as Norvane cannot rename " +
                             path + " to " + path + ".1: ";
    const std::size_t at = pane.shown.find(told);
    ASSERT_NE(at, std::string::npos) << pane.shown;
    EXPECT_EQ(pane.shown.substr(0, at), "line 1\r\nline 2\r\nline 3\r\n");
    const std::size_t end = pane.shown.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_GT(end, at + told.size()) << "the system's words for it";
    EXPECT_EQ(pane.shown.substr(end + 2), "line 4\r\n");
    EXPECT_EQ(Contents(path), "line 1\r\nline 2\r\n");
    EXPECT_FALSE(file.IsOpen());
}

}  // namespace
