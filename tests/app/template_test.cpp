// The Scratch template that "Launch Scratch" opens: every block it carries, sent as the editor
// sends it, through the real bridge server to the virtual buggy; the whole project through
// Scratch's own project parser; and the checks of its images against archives broken on purpose.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bt_zembrolitavance.h"
#include "child_process.h"
#include "http_server.h"
#include "link_target.h"
#include "loopback_client.h"
#include "virtual_buggy.h"

namespace {

using namespace std::chrono_literals;
using Packet = std::vector<std::uint8_t>;

// Reads project.json out of the archive with Python's zip reader, an implementation that is
// not ours. Started through ChildProcess: QProcess's way of starting a program fails under
// qemu-user, where the arm64 build's tests run.
std::optional<QJsonObject> ReadProject(const char* templatePath) {
    ChildProcess python;
    if (!python.Start({NORVANE_PYTHON, "-c",
                       "import sys, zipfile\n"
                       "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('project.json'))",
                       templatePath})) {
        return std::nullopt;
    }
    if (python.WaitForExit(30s) != 0) return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(python.Output().data(), static_cast<qsizetype>(python.Output().size())));
    if (!document.isObject()) return std::nullopt;
    return document.object();
}

struct Block {
    std::string type;
    std::string op;
    std::string label;
    QJsonArray defaults;
};

// What the robot must receive for each command: group, opcode and how each argument is
// written ('1' one byte, '2' two bytes low first, 't' text and NUL).
struct CommandLayout {
    std::uint8_t group;
    std::uint8_t opcode;
    std::string arguments;
};
const std::map<std::string, CommandLayout> COMMANDS = {
    {"LEDWrite", {0, 0, "1"}},       {"LEDOn", {0, 1, "1"}},
    {"LEDOff", {0, 2, "1"}},         {"PlayNote", {0, 29, "22"}},
    {"SetMotors", {0, 5, "22"}},     {"SetLogoSpeed", {0, 13, ""}},
    {"Forwards", {0, 9, "2"}},       {"Backwards", {0, 10, "2"}},
    {"Left", {0, 11, "2"}},          {"Right", {0, 12, "2"}},
    {"LCDClear", {0, 16, "1"}},      {"LCDPrint", {0, 17, "11t"}},
    {"LCDNumber", {0, 18, "112"}},   {"LCDPixel", {0, 19, "111"}},
    {"LCDLine", {0, 20, "1111"}},    {"LCDRect", {0, 21, "1111"}},
    {"LCDBacklight", {0, 22, "1"}},  {"LCDOptions", {0, 27, "111"}},
    {"ServoEnable", {1, 0, "1"}},    {"ServoDisable", {1, 1, "1"}},
    {"ServoSetPos", {1, 2, "11"}},   {"ServoAutoMove", {1, 3, "11"}},
    {"ServoMoveSpeed", {1, 4, "1"}},
};

// JavaScript's encodeURIComponent, which the editor applies to text arguments.
std::string EncodeUriComponent(const std::string& text) {
    static const std::string unreserved = "-_.!~*'()";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 || unreserved.find(static_cast<char>(c)) != std::string::npos) {
            out += static_cast<char>(c);
        } else {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", c);
            out += code;
        }
    }
    return out;
}

// A number as JavaScript prints it; the template's defaults are whole numbers.
std::string JsNumber(double value) {
    EXPECT_EQ(value, std::floor(value)) << "a default that is not a whole number";
    return std::to_string(static_cast<long long>(value));
}

// The path the editor requests for a command block run with its defaults.
std::string EditorPath(const Block& block, int jobId) {
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about "/" + std::string.
    std::string path;
    path.append("/").append(block.op);
    if (block.type == "w") path.append("/").append(std::to_string(jobId));
    for (const QJsonValue& value : block.defaults) {
        path.append("/").append(value.isString()
                                    ? EncodeUriComponent(value.toString().toStdString())
                                    : JsNumber(value.toDouble()));
    }
    return path;
}

Packet ExpectedPacket(const Block& block) {
    const CommandLayout& layout = COMMANDS.at(block.op);
    Packet packet{layout.group, layout.opcode};
    for (std::size_t i = 0; i < layout.arguments.size(); ++i) {
        const QJsonValue value = block.defaults.at(static_cast<qsizetype>(i));
        switch (layout.arguments[i]) {
            case '1':
                packet.push_back(static_cast<std::uint8_t>(value.toInt()));
                break;
            case '2':
                packet.push_back(static_cast<std::uint8_t>(value.toInt()));
                packet.push_back(static_cast<std::uint8_t>(value.toInt() >> 8));
                break;
            default: {
                const std::string text = value.toString().toStdString();
                packet.insert(packet.end(), text.begin(), text.end());
                packet.push_back(0);
            }
        }
    }
    return packet;
}

// The poll answer's body as key → value.
std::map<std::string, std::string> PollValues(const std::string& answer) {
    std::map<std::string, std::string> values;
    std::istringstream body(answer.substr(answer.find("\r\n\r\n") + 4));
    std::string line;
    while (std::getline(body, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t space = line.find(' ');
        if (space != std::string::npos) values[line.substr(0, space)] = line.substr(space + 1);
    }
    return values;
}

class ProjectTemplate : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::optional<QJsonObject> project = ReadProject(NORVANE_TEMPLATE_FILE);
        ASSERT_TRUE(project.has_value())
            << "cannot read project.json from " << NORVANE_TEMPLATE_FILE;
        const QJsonObject extension =
            project->value("info").toObject().value("savedExtensions").toArray().at(0).toObject();
        ASSERT_EQ(extension.value("extensionPort").toInt(), 50505);
        menus = extension.value("menus").toObject();
        for (const QJsonValue& spec : extension.value("blockSpecs").toArray()) {
            const QJsonArray fields = spec.toArray();
            Block block{fields.at(0).toString().toStdString(),
                        fields.at(2).toString().toStdString(),
                        fields.at(1).toString().toStdString(),
                        {}};
            for (qsizetype i = 3; i < fields.size(); ++i) block.defaults.append(fields.at(i));
            blocks.push_back(block);
        }
        ASSERT_FALSE(blocks.empty());
    }

    std::vector<Block> blocks;
    QJsonObject menus;
};

TEST_F(ProjectTemplate, EveryBlockDrivesTheVirtualBuggy) {
    // The buggy acknowledges at once, so that the motion blocks take no robot time.
    VirtualBuggy buggy({.ackTiming = AckTiming::AfterDelay, .ackDelay = 0ms});
    BTZembrolitavance link;
    link.AttachSimulator(&buggy);
    const LinkTarget simulator = LinkTarget::Simulator();
    ASSERT_TRUE(link.Connect(simulator));

    HTTPServer server;
    ASSERT_TRUE(server.Start(link, "0")) << server.startProblem;
    LoopbackClient editor;
    ASSERT_TRUE(editor.Connect(server.BoundPort()));

    std::vector<Packet> expected;
    std::size_t commandBlocks = 0;
    int jobId = 1;
    for (const Block& block : blocks) {
        if (block.type == "r") continue;
        SCOPED_TRACE(block.op);
        ASSERT_TRUE(COMMANDS.count(block.op)) << "not a command of the robot";
        const std::string path = EditorPath(block, jobId);
        if (block.type == "w") ++jobId;
        ASSERT_TRUE(editor.Send(Get(path)));
        const std::optional<std::string> answer = editor.ReadAnswer(5s);
        ASSERT_TRUE(answer.has_value()) << path << " got no answer";
        EXPECT_EQ(answer->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << path;
        expected.push_back(ExpectedPacket(block));
        ++commandBlocks;
    }
    EXPECT_EQ(commandBlocks, COMMANDS.size()) << "a command of the robot has no block";

    // The last packets may still be on their way to the buggy when their answers are in. Beside
    // the commands it gets the version request, and a sensor request after each move it
    // acknowledged.
    const auto moves = std::count_if(expected.begin(), expected.end(), [](const Packet& packet) {
        return packet[0] == GROUP_MAIN && IsMotionOpcode(packet[1]);
    });
    std::vector<Packet> received;
    for (const Packet& packet :
         buggy.WaitForPackets(1 + expected.size() + static_cast<std::size_t>(moves), 5s)) {
        const bool linkRequest = packet == Packet{0x00, 0x1A} || packet == Packet{0x00, 0x1C};
        if (!linkRequest) received.push_back(packet);
    }
    EXPECT_EQ(received, expected);

    // Every reporter, with every index its menu offers, reads a line of the poll answer.
    ASSERT_TRUE(editor.Send(Get("/poll")));
    const std::optional<std::string> poll = editor.ReadAnswer(5s);
    ASSERT_TRUE(poll.has_value());
    const std::map<std::string, std::string> values = PollValues(*poll);
    std::size_t keysRead = 0;
    for (const Block& block : blocks) {
        if (block.type != "r") continue;
        const std::size_t menuAt = block.label.find("%d.");
        QStringList indexes;
        if (menuAt != std::string::npos) {
            const QString menu = QString::fromStdString(block.label.substr(menuAt + 3));
            for (const QJsonValue& item : menus.value(menu).toArray()) indexes << item.toString();
            ASSERT_FALSE(indexes.isEmpty()) << block.op << ": no menu " << menu.toStdString();
        }
        const QStringList keys =
            indexes.isEmpty() ? QStringList{QString::fromStdString(block.op)} : [&] {
                QStringList withIndex;
                for (const QString& index : indexes) {
                    withIndex << QString::fromStdString(block.op) + "/" + index;
                }
                return withIndex;
            }();
        for (const QString& key : keys) {
            SCOPED_TRACE(key.toStdString());
            const auto found = values.find(key.toStdString());
            ASSERT_NE(found, values.end()) << "the poll answer has no line for this reporter";
            bool isNumber = false;
            QString::fromStdString(found->second).toInt(&isNumber);
            EXPECT_TRUE(isNumber) << found->second;
            ++keysRead;
        }
    }
    // Every line of the poll answer is read by some reporter.
    EXPECT_EQ(keysRead, values.size());
    EXPECT_EQ(values.at("GetAPIVersion"), "3");

    server.Stop();
    (void)link.Disconnect();
}

struct Verdict {
    std::optional<int> exitCode;
    std::string output;
    std::string errors;
};

Verdict RunToEnd(const std::vector<std::string>& argv) {
    ChildProcess child;
    if (!child.Start(argv, ChildProcess::ErrorStream::Separate)) {
        return {std::nullopt, "", "cannot start " + argv.front()};
    }
    const std::optional<int> exitCode = child.WaitForExit(60s);
    return {exitCode, child.Output(), child.Errors()};
}

// A copy of the template with one fault put in by break_template.py, or of the Scratch 3
// template by break_sb3_template.py.
std::string BrokenTemplate(const QTemporaryDir& dir, const std::string& fault) {
    const std::string path = dir.filePath(QString::fromStdString(fault + ".sb2")).toStdString();
    const Verdict made =
        RunToEnd({NORVANE_PYTHON, BREAK_TEMPLATE_SCRIPT, NORVANE_TEMPLATE_FILE, path, fault});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return path;
}
std::string BrokenSb3Template(const QTemporaryDir& dir, const std::string& fault) {
    const std::string path = dir.filePath(QString::fromStdString(fault + ".sb3")).toStdString();
    const Verdict made = RunToEnd(
        {NORVANE_PYTHON, BREAK_SB3_TEMPLATE_SCRIPT, NORVANE_TEMPLATE_SB3_FILE, path, fault});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return path;
}

TEST(ProjectTemplateArchive, ScratchParserAcceptsBothAndRejectsWhatTheyLacked) {
    // Written by scratch_parser_install once the parser is in place, which needs npm and the
    // registry; that test says why when it could not. CI must run this one
    // (NORVANE_REQUIRE_NODE_TESTS=1), where a skip is a failure.
    const char* required = std::getenv("NORVANE_REQUIRE_NODE_TESTS");
    const bool mustRun = required && std::string_view(required) == "1";
    if (std::string_view(NORVANE_NODE).empty()) {
        if (mustRun) FAIL() << "node is not installed, and NORVANE_REQUIRE_NODE_TESTS=1";
        GTEST_SKIP() << "node is not installed: Scratch's parser cannot run";
    }
    if (!std::filesystem::exists(SCRATCH_PARSER_PREFIX "/installed-lock.sha256")) {
        if (mustRun)
            FAIL() << "Scratch's parser is not installed, and NORVANE_REQUIRE_NODE_TESTS=1";
        GTEST_SKIP() << "Scratch's parser is not installed in " SCRATCH_PARSER_PREFIX
                        " (see the test scratch_parser_install)";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Row {
        std::string label;
        std::string file;
        bool accepted;
        std::string message;  // in the verdict
    };
    const std::vector<Row> rows = {
        {"the template as built", NORVANE_TEMPLATE_FILE, true,
         "accepts Zembrolitavance Template.sb2 as a valid Scratch 2 project"},
        // What the parser said of the template before it carried the pen layer.
        {"a stage without the pen layer's MD5", BrokenTemplate(dir, "no-pen-layer-md5"), false,
         R"({"keyword":"required","dataPath":"","schemaPath":"#/required",)"
         R"("params":{"missingProperty":"penLayerMD5"},)"
         R"("message":"should have required property 'penLayerMD5'"})"},
        {"the Scratch 3 template as built", NORVANE_TEMPLATE_SB3_FILE, true,
         "accepts Zembrolitavance Template.sb3 as a valid Scratch 3 project"},
        {"a Scratch 3 project that does not say its version", BrokenSb3Template(dir, "no-meta"),
         false, "should have required property 'meta'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const Verdict verdict =
            RunToEnd({NORVANE_NODE, VALIDATE_SCRIPT, SCRATCH_PARSER_PREFIX, row.file});
        ASSERT_TRUE(verdict.exitCode.has_value()) << "the parser did not finish";
        EXPECT_EQ(*verdict.exitCode == 0, row.accepted) << verdict.output << verdict.errors;
        const std::string& said = row.accepted ? verdict.output : verdict.errors;
        EXPECT_NE(said.find(row.message), std::string::npos) << said;
        if (row.accepted) std::printf("%s", verdict.output.c_str());
    }
}

TEST(ProjectTemplateArchive, ImageCheckCatchesImagesThatDoNotMatchTheProject) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Row {
        std::string fault;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"no-pen-layer-md5", "the pen layer has layer id 0 and MD5 name None"},
        {"pen-layer-missing", "the pen layer is not in the archive as 0.png"},
        // The backdrop where it was stored before it shared the layer ids with the pen layer.
        {"backdrop-under-pen-layer-id", "costume 'arena' of Stage is not in the archive as 1.svg"},
        {"backdrop-changed", "costume 'arena' of Stage is named "},
        {"stray-image", "the project names no image for 7.svg"},
        {"pen-layer-painted", "the pen layer is not transparent"},
        {"pen-layer-small", "the pen layer is 240 x 180, the stage is 480 x 360"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        const Verdict verdict =
            RunToEnd({NORVANE_PYTHON, CHECK_TEMPLATE_SCRIPT, BrokenTemplate(dir, row.fault)});
        EXPECT_EQ(verdict.exitCode, 1) << verdict.errors;
        EXPECT_NE(verdict.errors.find("template check failed: " + row.message), std::string::npos)
            << verdict.errors;
    }
}

// What a Scratch 3 editor would trip over, or what would leave a pupil with the wrong blocks:
// each is a fault an edit of the generator or the catalogue could bring in.
TEST(ProjectTemplateArchive, Sb3CheckCatchesProjectsThatWouldNotRunTheRobot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Row {
        std::string fault;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"no-meta", "project.json does not say it is a Scratch 3 project"},
        {"costume-changed", "'buggy' of Buggy is named "},
        {"costume-missing", "'buggy' of Buggy is not in the archive as "},
        {"stray-asset", "the project names no asset for 0123456789abcdef0123456789abcdef.svg"},
        {"extension-for-another-port",
         "the extension in the template is not the one for port 50505"},
        // TurboWarp runs an extension from an http URL only in its sandbox, which Norvane
        // refuses.
        {"extension-by-http", "the extension's URL is not a data: URL of JavaScript"},
        {"opcode-unknown",
         "block forwards of Buggy is norvane_forward, which the extension does not have"},
        {"argument-renamed",
         "block forwards of Buggy has the inputs ['DISTANCE'], norvane_forwards takes ['MM']"},
        {"number-as-text", "input MM of norvane_forwards in Buggy is [10, '100'], not a number"},
        {"menu-value-unknown",
         "input SENSOR of norvane_sensor in Buggy chooses ['ReadLamp', None], "
         "which the menu sensors does not offer"},
        {"menu-as-text", "input SENSOR of norvane_sensor in Buggy is not the menu sensors"},
        {"menu-not-shadow", "block light_value_sensor of Buggy is not a shadow"},
        {"next-without-parent", "block forwards of Buggy has turn_right below it, whose parent "},
        {"command-in-input", "block light_value of Buggy is a norvane_forwards where it cannot go"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        const Verdict verdict = RunToEnd(
            {NORVANE_PYTHON, CHECK_SB3_TEMPLATE_SCRIPT, BrokenSb3Template(dir, row.fault)});
        EXPECT_EQ(verdict.exitCode, 1) << verdict.errors;
        EXPECT_NE(verdict.errors.find("template check failed: " + row.message), std::string::npos)
            << verdict.errors;
    }
}

}  // namespace
