#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "request_gate.h"

namespace {

constexpr std::uint16_t PORT = 50505;

RequestSource Check(const std::string& headerLines, std::uint16_t port = PORT,
                    std::span<const std::string> addedOrigins = {}) {
    const std::string request = "GET /SetMotors/100/100 HTTP/1.1\r\n" + headerLines + "\r\n";
    return CheckRequestSource(
        ReadRequestHead(
            std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size())),
        port, addedOrigins);
}

struct SourceCase {
    const char* label;
    std::string headers;
    bool allowed;
    const char* refusedFrom;  // what the log names a refused request by
};

TEST(RequestGate, OnlyTheEditorAndLocalProgramsMayDriveTheRobot) {
    const SourceCase cases[] = {
        // The editor's runtime and local programs.
        {"the editor's own request", "Host: 127.0.0.1:50505\r\n", true, ""},
        {"no headers at all (HTTP/1.0 tools)", "", true, ""},
        {"localhost with our port", "Host: localhost:50505\r\n", true, ""},
        {"IPv6 loopback", "Host: [::1]:50505\r\n", true, ""},
        {"loopback without a port", "Host: 127.0.0.1\r\n", true, ""},
        {"host names are case-insensitive", "HOST: LocalHost\r\n", true, ""},
        {"Origin null (sandboxed frame, local file)", "Host: 127.0.0.1\r\nOrigin: null\r\n", true,
         ""},
        {"a loopback origin", "Host: 127.0.0.1\r\nOrigin: http://localhost:8601\r\n", true, ""},
        {"the Scratch site", "Host: 127.0.0.1\r\nOrigin: https://scratch.mit.edu\r\n", true, ""},
        {"a Scratch subdomain over http", "Origin: http://llk.scratch.mit.edu\r\n", true, ""},
        {"the related MIT site", "Origin: https://www.media.mit.edu\r\n", true, ""},
        {"the editor's desktop runtime", "Origin: app://scratch\r\n", true, ""},
        {"a same-origin fetch", "Host: 127.0.0.1:50505\r\nSec-Fetch-Site: same-origin\r\n", true,
         ""},
        {"a request the user typed", "Sec-Fetch-Site: none\r\n", true, ""},
        // Pages in the browser and DNS rebinding.
        {"the measured attack",
         "Host: attacker.example:50505\r\nOrigin: http://attacker.example\r\n"
         "Sec-Fetch-Site: cross-site\r\n",
         false, "attacker.example"},
        {"a rebinding host alone", "Host: attacker.example:50505\r\n", false, "attacker.example"},
        {"loopback on another port", "Host: 127.0.0.1:8080\r\n", false, "127.0.0.1"},
        {"a host that only starts like loopback", "Host: 127.0.0.1.attacker.example\r\n", false,
         "127.0.0.1.attacker.example"},
        {"an empty Host", "Host:\r\n", false, "address unknown"},
        {"a foreign origin on a loopback host",
         "Host: 127.0.0.1:50505\r\nOrigin: https://ads.example:8443\r\n", false, "ads.example"},
        {"a look-alike of the Scratch site", "Origin: https://scratch.mit.edu.attacker.example\r\n",
         false, "scratch.mit.edu.attacker.example"},
        {"a sibling of the Scratch site", "Origin: https://evilscratch.mit.edu\r\n", false,
         "evilscratch.mit.edu"},
        {"a loopback origin over https is not the editor",
         "Origin: https://127.0.0.1.attacker.example\r\n", false, "127.0.0.1.attacker.example"},
        {"an origin that is no URL", "Origin: file:\r\n", false, "file:"},
        {"a cross-site fetch to the loopback host, named by its referrer",
         "Host: 127.0.0.1:50505\r\nSec-Fetch-Site: cross-site\r\n"
         "Referer: https://games.example/play?x=1\r\n",
         false, "games.example"},
        {"a same-site fetch without anything naming the page",
         "Host: 127.0.0.1:50505\r\nSec-Fetch-Site: same-site\r\n", false, "address unknown"},
        {"a second Host line cannot launder the first",
         "Host: 127.0.0.1:50505\r\nHost: attacker.example\r\n", false, "attacker.example"},
        // The request parser stops at a TAB; a page may send one in its Accept header.
        {"browser headers hidden behind a TAB",
         "Host: 127.0.0.1:50505\r\nAccept: a\tb\r\nOrigin: http://attacker.example\r\n", false,
         "attacker.example"},
        {"lines ended by LF alone", "Host: 127.0.0.1\nOrigin: http://attacker.example\n", false,
         "attacker.example"},
    };
    for (const SourceCase& row : cases) {
        SCOPED_TRACE(row.label);
        const RequestSource source = Check(row.headers);
        EXPECT_EQ(source.allowed, row.allowed);
        EXPECT_EQ(source.refusedFrom, row.refusedFrom);
    }
}

// The Scratch 3 editors' pages fetch from another site, as every page does: their exact origins
// alone let them through, and the answers name the origin so that the page may read them.
TEST(RequestGate, TheScratch3EditorsPagesMayDriveTheRobot) {
    struct EditorCase {
        const char* label;
        std::string headers;
        const char* editorOrigin;  // null: refused
        const char* refusedFrom;
        bool sandboxed;
    };
    const std::string crossSite = "Host: 127.0.0.1:50505\r\nSec-Fetch-Site: cross-site\r\n";
    const std::vector<std::string> added{"https://mirror.example", "http://192.168.1.20:8000"};
    const EditorCase cases[] = {
        {"TurboWarp", crossSite + "Origin: https://turbowarp.org\r\n", "https://turbowarp.org", "",
         false},
        {"TurboWarp Desktop", crossSite + "Origin: tw-editor://.\r\n", "tw-editor://.", "", false},
        {"PenguinMod", crossSite + "Origin: https://studio.penguinmod.com\r\n",
         "https://studio.penguinmod.com", "", false},
        {"an added mirror", crossSite + "Origin: https://mirror.example\r\n",
         "https://mirror.example", "", false},
        {"an added packaged project", crossSite + "Origin: http://192.168.1.20:8000\r\n",
         "http://192.168.1.20:8000", "", false},
        {"an editor without fetch metadata", "Origin: https://turbowarp.org\r\n",
         "https://turbowarp.org", "", false},
        {"an editor's origin from a rebinding host",
         "Host: turbowarp.org:50505\r\nOrigin: https://turbowarp.org\r\n", nullptr, "turbowarp.org",
         false},
        {"a second origin beside the editor's",
         crossSite + "Origin: https://turbowarp.org\r\nOrigin: https://attacker.example\r\n",
         nullptr, "attacker.example", false},
        {"the editor's origin with a path", crossSite + "Origin: https://turbowarp.org/\r\n",
         nullptr, "turbowarp.org", false},
        {"a sandboxed extension, named by its referrer",
         crossSite + "Origin: null\r\nReferer: https://turbowarp.org/\r\n", nullptr,
         "turbowarp.org", true},
        {"a sandboxed page that names nothing", crossSite + "Origin: null\r\n", nullptr,
         "address unknown", true},
        {"an added origin's neighbour", crossSite + "Origin: https://mirror.example:444\r\n",
         nullptr, "mirror.example", false},
    };
    for (const EditorCase& row : cases) {
        SCOPED_TRACE(row.label);
        const RequestSource source = Check(row.headers, PORT, added);
        EXPECT_EQ(source.allowed, row.editorOrigin != nullptr);
        EXPECT_EQ(source.editorOrigin, row.editorOrigin != nullptr ? row.editorOrigin : "");
        EXPECT_EQ(source.refusedFrom, row.refusedFrom);
        EXPECT_EQ(source.sandboxed, row.sandboxed);
    }
    // Added at start, or not at all.
    EXPECT_FALSE(Check(crossSite + "Origin: https://mirror.example\r\n").allowed);
    // The Scratch 2 editor and local programs stay as they were: allowed, with nothing to name.
    EXPECT_EQ(Check("Host: 127.0.0.1:50505\r\n").editorOrigin, "");
}

TEST(RequestGate, AnAddedOriginIsAWebPagesOriginAndNothingWider) {
    struct OriginCase {
        const char* given;
        const char* taken;  // null: refused
    };
    const OriginCase cases[] = {
        {"https://mirror.example", "https://mirror.example"},
        {"https://Mirror.Example/", "https://mirror.example"},
        {"http://localhost:8000", "http://localhost:8000"},
        {"http://192.168.1.20:08080", "http://192.168.1.20:8080"},
        {"https://mirror.example:443", "https://mirror.example"},
        {"http://mirror.example:80", "http://mirror.example"},
        {"https://mirror.example:80", "https://mirror.example:80"},
        {"null", nullptr},
        {"*", nullptr},
        {"", nullptr},
        {"mirror.example", nullptr},
        {"file:///home/pupil/game.html", nullptr},
        {"https://mirror.example/editor", nullptr},
        {"https://mirror.example?x", nullptr},
        {"https://user@mirror.example", nullptr},
        {"https://mirror.example:0", nullptr},
        {"https://mirror.example:65536", nullptr},
        {"https://", nullptr},
        {"https://.example", nullptr},
        {"https://mirror_example.org", nullptr},
    };
    for (const OriginCase& row : cases) {
        SCOPED_TRACE(row.given);
        const std::optional<std::string> taken = AddedEditorOrigin(row.given);
        EXPECT_EQ(taken.has_value(), row.taken != nullptr);
        if (taken && row.taken) {
            EXPECT_EQ(*taken, row.taken);
        }
    }
    EXPECT_FALSE(AddedEditorOrigin("https://" + std::string(MAX_ADDED_ORIGIN_LENGTH, 'a')))
        << "longer than any host name";
}

TEST(RequestGate, HeaderLinesAfterTheRequestEndBelongToTheNextRequest) {
    const std::string request =
        "GET /poll HTTP/1.1\r\nHost: 127.0.0.1:50505\r\n\r\n"
        "GET /poll HTTP/1.1\r\nHost: attacker.example\r\n\r\n";
    const RequestSource source = CheckRequestSource(
        ReadRequestHead(
            std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size())),
        PORT);
    EXPECT_TRUE(source.allowed);
}

TEST(RequestGate, APortChosenBySystemIsTheOneTheHostMustName) {
    EXPECT_TRUE(Check("Host: 127.0.0.1:41234\r\n", 41234).allowed);
    EXPECT_FALSE(Check("Host: 127.0.0.1:50505\r\n", 41234).allowed);
}

// The log line names what a local program or a page wrote into its headers: escape sequences for
// the terminal and line ends that would forge a line of the log are shown, never obeyed.
TEST(RequestGate, TheRefusalLineShowsControlBytesAsEscapes) {
    struct Case {
        const char* label;
        std::string headers;
        const char* line;
    };
    const Case cases[] = {
        {"ESC in the Host", "Host: evil\x1b[2J\x1b]0;pwned\x07.example\r\n",
         "Refused a request from a web page (evil\\x1b[2j\\x1b]0;pwned\\x07.example): only the "
         "Scratch editor may drive the robot.\r\n"},
        {"a lone CR in the Origin", "Origin: http://a.example\rStopped\r\n",
         "Refused a request from a web page (a.example\\x0dstopped): only the Scratch editor may "
         "drive the robot.\r\n"},
        {"bytes that are not UTF-8 in the Referer",
         "Sec-Fetch-Site: cross-site\r\nReferer: http://\xff\x9b"
         "31m/\r\n",
         "Refused a request from a web page (\\xff\\x9b31m): only the Scratch editor may drive "
         "the robot.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const RequestSource source = Check(c.headers);
        ASSERT_FALSE(source.allowed);
        EXPECT_EQ(RefusalLogLine(source, "http://127.0.0.1:50505/scratch3/"), c.line);
    }
}

}  // namespace
