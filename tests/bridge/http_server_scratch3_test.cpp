// The Scratch 3 editors' side of the bridge: the documents a browser fetches, the editors'
// pages that may drive the robot and read the answers, and the pages that may not.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bridge_server_fixture.h"
#include "scratch3_extension.h"
#include "scratch3_help_page.h"
#include "stream_io.h"

namespace {

using namespace bridge_server_test;

const std::string FORBIDDEN =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
    "Content-Length: 46\r\n\r\nOnly the Scratch editor may drive the robot.\r\n";

// What a page's fetch sends beside its path: the headers Chromium gives a cross-site fetch.
std::string PageRequest(const std::string& method, const std::string& path,
                        const std::string& origin, const std::string& more = {}) {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (origin.empty() ? "" : "Origin: " + origin + "\r\n") +
           "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\n" + more + "\r\n";
}

std::string CorsLines(const std::string& origin) {
    return "Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n";
}

// The Scratch 2 editor's answer with the lines that let `origin`'s page read it.
std::string ForEditorPage(const std::string& answer, const std::string& origin) {
    return HEAD + CorsLines(origin) + answer.substr(HEAD.size());
}

std::string Header(const std::string& answer, const std::string& name) {
    const std::size_t at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos || at > answer.find("\r\n\r\n")) return "<none>";
    const std::size_t start = at + name.size() + 4;
    return answer.substr(start, answer.find("\r\n", start) - start);
}

std::string Body(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "<no body>" : answer.substr(end + 4);
}

class Scratch3BridgeTest : public BridgeServerTest {
  protected:
    void SetUp() override {
        server.notice = [this](const std::string& line) {
            std::scoped_lock lock(noticeLock);
            notices.push_back(line);
        };
    }
    std::vector<std::string> Notices() {
        std::scoped_lock lock(noticeLock);
        return notices;
    }

    std::mutex noticeLock;
    std::vector<std::string> notices;
};

TEST_F(Scratch3BridgeTest, EditorPagesDriveTheRobotAndMayReadTheAnswers) {
    server.addedOrigins = {"https://mirror.example"};
    ConnectRobot();
    StartServer();
    struct Case {
        const char* label;
        std::string origin;
        std::string more;
        const char* allowedAs;  // the origin the answer names; null for a refusal
    };
    const Case cases[] = {
        {"TurboWarp on the web", "https://turbowarp.org", "", "https://turbowarp.org"},
        {"TurboWarp Desktop", "tw-editor://.",
         "Referer: https://desktop.turbowarp.org/referer.html\r\n", "tw-editor://."},
        {"PenguinMod", "https://studio.penguinmod.com", "", "https://studio.penguinmod.com"},
        {"an origin added at start", "https://mirror.example", "", "https://mirror.example"},
        {"an editor's origin in other letters is the same origin", "https://TurboWarp.org", "",
         "https://turbowarp.org"},
        {"a sandboxed extension", "null", "", nullptr},
        {"the editor's site over http", "http://turbowarp.org", "", nullptr},
        {"a subdomain", "https://www.turbowarp.org", "", nullptr},
        {"a look-alike", "https://turbowarp.org.attacker.example", "", nullptr},
        {"another port", "https://turbowarp.org:8443", "", nullptr},
        {"a page that names no origin", "", "", nullptr},
    };
    std::vector<Packet> expected{VERSION_REQUEST};
    for (std::uint8_t led = 0; led < std::size(cases); ++led) {
        const Case& row = cases[led];
        SCOPED_TRACE(row.label);
        LoopbackClient page = Client();
        ASSERT_TRUE(
            page.Send(PageRequest("GET", "/LEDOn/" + std::to_string(led), row.origin, row.more)));
        const std::string answer = page.ReadAnswer().value_or("<no answer>");
        if (row.allowedAs != nullptr) {
            EXPECT_EQ(answer, ForEditorPage(COMMAND_ANSWER, row.allowedAs));
            expected.push_back({0x00, 0x01, led});
        } else {
            EXPECT_EQ(answer, FORBIDDEN);
            // A browser would send the page's next request over the same connection.
            EXPECT_TRUE(page.ClosedByPeer()) << "a refused page kept its connection";
        }
    }
    LoopbackClient page = Client();
    EXPECT_EQ(Ask(page, "/LEDOff/0"), COMMAND_ANSWER) << "the editor's own answer is unchanged";
    expected.push_back({0x00, 0x02, 0x00});
    EXPECT_EQ(RobotReceived(expected.size()), expected);

    // A poll from an editor's page reports what the editor's poll reports.
    ASSERT_TRUE(page.Send(PageRequest("GET", "/poll", "https://turbowarp.org")));
    const std::string poll = page.ReadAnswer().value_or("<no answer>");
    EXPECT_EQ(Header(poll, "Access-Control-Allow-Origin"), "https://turbowarp.org");
    EXPECT_EQ(Header(poll, "Vary"), "Origin");
    EXPECT_NE(Body(poll).find("GetAPIVersion "), std::string::npos) << poll;

    const std::string help = Scratch3HelpAddress(server.BoundPort());
    const std::vector<std::string> told = Notices();
    const std::vector<std::string> toldExpected{
        "A Scratch 3 editor is talking to Norvane, from https://turbowarp.org.\r\n",
        "A Scratch 3 editor is talking to Norvane, from tw-editor://..\r\n",
        "A Scratch 3 editor is talking to Norvane, from https://studio.penguinmod.com.\r\n",
        "A Scratch 3 editor is talking to Norvane, from https://mirror.example.\r\n",
        "Refused a request from a sandboxed web page (address unknown): any page could pose as "
        "the Scratch editor from a sandbox. If it is the robot's extension in TurboWarp or "
        "PenguinMod, load it without the sandbox: " +
            help + " shows how.\r\n",
        "Refused a request from a web page (turbowarp.org): only the Scratch editor may drive "
        "the robot.\r\n",
        "Refused a request from a web page (www.turbowarp.org): only the Scratch editor may "
        "drive the robot.\r\n",
        "Refused a request from a web page (turbowarp.org.attacker.example): only the Scratch "
        "editor may drive the robot.\r\n",
        "Refused a request from a web page (address unknown): only the Scratch editor may "
        "drive the robot.\r\n",
    };
    EXPECT_EQ(told, toldExpected);
}

// A waiting block's answer comes long after its request, from the robot's acknowledgement, and
// must still let the page read it.
TEST_F(Scratch3BridgeTest, AWaitingMotionsLateAnswerNamesTheEditorsOrigin) {
    ConnectRobot({.ackTiming = AckTiming::AfterDelay, .ackDelay = 150ms});
    StartServer();
    LoopbackClient page = Client();
    LoopbackClient editor = Client();
    ASSERT_TRUE(page.Send(PageRequest("GET", "/Forwards/123456789/100", "tw-editor://.")));
    ASSERT_TRUE(editor.Send(Get("/Forwards/7/100")));
    EXPECT_EQ(page.ReadAnswer().value_or("<no answer>"),
              ForEditorPage(COMMAND_ANSWER, "tw-editor://."));
    EXPECT_EQ(editor.ReadAnswer().value_or("<no answer>"), COMMAND_ANSWER);
}

// OPTIONS is a browser's question before a request it may not send at once: answered from the
// gate alone, and never a command, whatever the path says.
TEST_F(Scratch3BridgeTest, APreflightNeverReachesTheRobot) {
    ConnectRobot();
    StartServer();
    LoopbackClient page = Client();
    ASSERT_TRUE(page.Send(PageRequest("OPTIONS", "/Forwards/100", "https://turbowarp.org",
                                      "Access-Control-Request-Method: GET\r\n")));
    const std::string allowed = page.ReadAnswer().value_or("<no answer>");
    EXPECT_EQ(allowed.substr(0, allowed.find("\r\n")), "HTTP/1.1 204 No Content");
    EXPECT_EQ(Header(allowed, "Access-Control-Allow-Origin"), "https://turbowarp.org");
    EXPECT_EQ(Header(allowed, "Access-Control-Allow-Methods"), "GET");
    EXPECT_EQ(Header(allowed, "Vary"), "Origin");
    EXPECT_EQ(Body(allowed), "");

    LoopbackClient attacker = Client();
    ASSERT_TRUE(attacker.Send(PageRequest("OPTIONS", "/Forwards/100", "https://attacker.example")));
    EXPECT_EQ(attacker.ReadAnswer().value_or("<no answer>"), FORBIDDEN);
    EXPECT_TRUE(attacker.ClosedByPeer());

    ASSERT_TRUE(page.Send("OPTIONS /SetMotors/100/100 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::string local = page.ReadAnswer().value_or("<no answer>");
    EXPECT_EQ(local.substr(0, local.find("\r\n")), "HTTP/1.1 204 No Content");
    EXPECT_EQ(Header(local, "Access-Control-Allow-Origin"), "<none>");

    EXPECT_EQ(Ask(page, "/LEDOn/1"), COMMAND_ANSWER);
    EXPECT_EQ(RobotReceived(2), (std::vector<Packet>{VERSION_REQUEST, {0x00, 0x01, 0x01}}));
}

// The extension and its help page are for every browser: static, and only a way to load the
// blocks. Nothing under /scratch3/ ever reaches the robot.
TEST_F(Scratch3BridgeTest, TheDocumentsAreServedToAnyPageAndDriveNothing) {
    StartServer();
    const std::string port = std::to_string(server.BoundPort());
    const std::string script =
        std::string(SCRATCH3_EXTENSION_HEAD) + port + std::string(SCRATCH3_EXTENSION_TAIL);
    struct Case {
        const char* label;
        std::string request;
        std::string status;
        std::string type;
        std::string allowOrigin;
    };
    const Case cases[] = {
        {"the extension", Get("/scratch3/norvane.js"), "200 OK", "text/javascript; charset=utf-8",
         "<none>"},
        {"the extension for a page elsewhere",
         PageRequest("GET", "/scratch3/norvane.js", "https://attacker.example"), "200 OK",
         "text/javascript; charset=utf-8", "<none>"},
        {"the extension for a sandboxed script tag",
         PageRequest("GET", "/scratch3/norvane.js?v=2", ""), "200 OK",
         "text/javascript; charset=utf-8", "<none>"},
        {"the extension for an editor's page",
         PageRequest("GET", "/scratch3/norvane.js", "https://studio.penguinmod.com"), "200 OK",
         "text/javascript; charset=utf-8", "https://studio.penguinmod.com"},
        {"the help page", Get("/scratch3/"), "200 OK", "text/html; charset=utf-8", "<none>"},
        {"the help page without its slash", Get("/scratch3"), "200 OK", "text/html; charset=utf-8",
         "<none>"},
        {"anything else there", Get("/scratch3/Forwards/100"), "404 Not Found",
         "text/plain; charset=utf-8", "<none>"},
    };
    LoopbackClient browser = Client();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        ASSERT_TRUE(browser.Send(row.request));
        const std::string answer = browser.ReadAnswer().value_or("<no answer>");
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 " + row.status);
        EXPECT_EQ(Header(answer, "Content-Type"), row.type);
        EXPECT_EQ(Header(answer, "Cache-Control"), "no-store");
        EXPECT_EQ(Header(answer, "Access-Control-Allow-Origin"), row.allowOrigin);
        if (row.type.starts_with("text/javascript")) {
            EXPECT_EQ(Body(answer), script);
        }
    }

    // A HEAD answer ends with its headers, whatever their Content-Length says: the next answer
    // on the connection follows at once.
    UniqueSocket raw = ConnectToLoopback(server.BoundPort());
    ASSERT_TRUE(raw);
    ASSERT_TRUE(BoundReceives(raw.get(), 5s));
    ASSERT_TRUE(SendAll(
        raw.get(), "HEAD /scratch3/norvane.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + Get("/poll")));
    std::string received;
    while (!received.ends_with(NOT_CONNECTED_ANSWER)) {
        std::uint8_t chunk[4096];
        const std::ptrdiff_t got = ReadSome(raw.get(), chunk).count;
        ASSERT_GT(got, 0) << received;
        received.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got));
    }
    const std::string headers = received.substr(0, received.find("\r\n\r\n") + 4);
    EXPECT_EQ(received, headers + NOT_CONNECTED_ANSWER);
    EXPECT_EQ(Header(headers, "Content-Length"), std::to_string(script.size()));
}

// Who asks, as the server tells its owner: only requests that are served as the editor's count,
// each kind on its own; a kind stops asking once its window passes without a request.
class EditorsAskingTest : public BridgeServerTest {
  protected:
    void SetUp() override {
        server.editorsChanged = [this](EditorsAsking asking) {
            std::scoped_lock guard(lock);
            changes.push_back(asking);
            told.notify_all();
        };
    }
    std::vector<EditorsAsking> ChangesSoFar() {
        std::scoped_lock guard(lock);
        return changes;
    }

    // The server thread reaches these until TearDown has stopped it.
    std::mutex lock;
    std::condition_variable told;
    std::vector<EditorsAsking> changes;
};

TEST_F(EditorsAskingTest, TellsWhoIsAskingAsItChanges) {
    // Short for the test, and still long beside the few requests that must fall within it.
    server.editorAskingWindow = 1s;
    StartServer();

    // The server tells before it answers: once the answer is in, so is what it told.
    struct Case {
        const char* label;
        std::string request;
        std::vector<EditorsAsking> changes;  // all of them so far
    };
    const EditorsAsking scratch2{true, false};
    const EditorsAsking both{true, true};
    const Case cases[] = {
        {"the extension", Get("/scratch3/norvane.js"), {}},
        {"a preflight", PageRequest("OPTIONS", "/poll", "https://turbowarp.org"), {}},
        {"a refused page", PageRequest("GET", "/poll", "https://attacker.example"), {}},
        {"a sandboxed extension", PageRequest("GET", "/poll", "null"), {}},
        {"the Scratch 2 editor's poll", Get("/poll"), {scratch2}},
        {"its next poll", Get("/poll"), {scratch2}},
        {"a Scratch 3 editor's poll",
         PageRequest("GET", "/poll", "https://turbowarp.org"),
         {scratch2, both}},
        {"another Scratch 3 editor",
         PageRequest("GET", "/poll", "tw-editor://."),
         {scratch2, both}},
    };
    Clock::time_point lastAsked;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        // A connection each: a refused page's ends with its answer.
        LoopbackClient browser = Client();
        lastAsked = Clock::now();
        ASSERT_TRUE(browser.Send(row.request));
        ASSERT_TRUE(browser.ReadAnswer().has_value());
        EXPECT_EQ(ChangesSoFar(), row.changes);
    }

    // Both stop: each kind ends once, at its own expiry or together, and nobody is left.
    std::unique_lock guard(lock);
    ASSERT_TRUE(told.wait_for(guard, 5s, [&] { return changes.back() == EditorsAsking{}; }));
    EXPECT_GE(MillisecondsSince(lastAsked), 1000);
    const std::vector<EditorsAsking> ends(changes.begin() + 2, changes.end());
    const std::vector<EditorsAsking> separately{{false, true}, {}};
    const std::vector<EditorsAsking> together{{}};
    EXPECT_TRUE(ends == separately || ends == together) << ends.size() << " ends told";
}

TEST_F(Scratch3BridgeTest, TheHelpPageSaysWhetherARobotIsConnected) {
    StartServer();
    LoopbackClient browser = Client();
    const std::string without = Body(Ask(browser, "/scratch3/"));
    EXPECT_NE(without.find("no robot is connected"), std::string::npos);
    EXPECT_NE(without.find("http://127.0.0.1:" + std::to_string(server.BoundPort()) +
                           "/scratch3/norvane.js"),
              std::string::npos)
        << "the address PenguinMod loads the extension from";
    ConnectRobot();
    const std::string with = Body(Ask(browser, "/scratch3/"));
    EXPECT_NE(with.find("a robot is connected"), std::string::npos);
}

// The page quotes the extension's robot problem reporter word for word, for this Norvane.
TEST_F(Scratch3BridgeTest, TheHelpPageQuotesTheProblemReporter) {
    StartServer();
    LoopbackClient browser = Client();
    const std::string page = Body(Ask(browser, "/scratch3/"));
    const std::string address = "http://127.0.0.1:" + std::to_string(server.BoundPort());
    const std::string quoted =
        "<q>No answer from Norvane at " + address + ". Start Norvane on this computer.</q>";
    EXPECT_NE(page.find(quoted), std::string::npos) << page;
    for (const char* name : {"browserGate", "notRunningOrGate", "turnedAway", "outOfReach"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Scratch3ProblemText(name).empty());
    }
    EXPECT_NE(page.find("turned this page away; its log says why. Open " + address +
                        "/scratch3/ on this computer"),
              std::string::npos);
    EXPECT_EQ(page.find("{norvane}"), std::string::npos);
    EXPECT_EQ(page.find("{help}"), std::string::npos);
    EXPECT_NE(page.find("On a Chromebook"), std::string::npos);
}

}  // namespace
