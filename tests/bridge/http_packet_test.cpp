#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet_test_support.h"

namespace {

using Segments = std::vector<std::string>;

void ExpectNothingRecorded(const HTTPPacket& packet) {
    EXPECT_EQ(packet.methodId, -1);
    EXPECT_EQ(packet.path, "");
    EXPECT_EQ(packet.version, -1);
    EXPECT_TRUE(packet.segments.empty());
}

TEST(RequestParser, EditorPollIsTakenApart) {
    HTTPPacket packet;
    ASSERT_TRUE(packet.Parse(AsBytes("GET /poll HTTP/1.1\r\nHost: 127.0.0.1:50505\r\n\r\n")));
    EXPECT_EQ(packet.methodId, 1);
    EXPECT_EQ(packet.path, "/poll");
    EXPECT_EQ(packet.version, 1);
    EXPECT_EQ(packet.segments, Segments{"poll"});
}

TEST(RequestParser, SizeLimitIsTenThousandBytes) {
    const std::string head = "GET /poll HTTP/1.1\r\nUser-Agent: ";
    const std::string tail = "\r\n\r\n";
    std::string request = head + std::string(10000 - head.size() - tail.size(), 'u') + tail;
    ASSERT_EQ(request.size(), 10000u);
    {
        HTTPPacket packet;
        EXPECT_TRUE(packet.Parse(AsBytes(request)));
        EXPECT_EQ(packet.segments, Segments{"poll"});
    }
    // Grown by one at the end of the header value rather than through insert, about which
    // GCC 12 at -O3 warns falsely (-Wrestrict).
    request = head + std::string(10001 - head.size() - tail.size(), 'u') + tail;
    ASSERT_EQ(request.size(), 10001u);
    {
        HTTPPacket packet;
        EXPECT_FALSE(packet.Parse(AsBytes(request)));
        ExpectNothingRecorded(packet);
    }
    {
        HTTPPacket packet;
        EXPECT_TRUE(packet.Parse({}));
        ExpectNothingRecorded(packet);
    }
}

TEST(RequestParser, RequestLineTokens) {
    struct Row {
        const char* label;
        std::string line;
        std::int32_t methodId;
        std::string path;
        std::int32_t version;
        Segments segments;
    };
    const std::vector<Row> rows{
        {"methods are case-sensitive", "get /poll HTTP/1.1", -1, "/poll", 1, {"poll"}},
        {"empty runs between slashes", "GET /a//b/ HTTP/1.0", 1, "/a//b/", 0, {"a", "b"}},
        {"leading and trailing slashes", "GET //a///b/ HTTP/1.1", 1, "//a///b/", 1, {"a", "b"}},
        {"unknown version", "GET /x HTTP/2.0", 1, "/x", -1, {"x"}},
        {"versions are case-sensitive", "GET /x http/1.1", 1, "/x", -1, {"x"}},
        {"method alone", "GET", 1, "", -1, {}},
        {"two blanks make an empty path", "GET  /poll HTTP/1.1", 1, "", -1, {}},
        {"text after a third blank is ignored", "POST /p HTTP/1.1 extra", 3, "/p", 1, {"p"}},
        {"trailing blank", "HEAD /p HTTP/1.0 ", 2, "/p", 0, {"p"}},
        {"first method of the table", "OPTIONS / HTTP/1.1", 0, "/", 1, {}},
        {"last method of the table", "CONNECT host:1 HTTP/1.1", 7, "host:1", 1, {"host:1"}},
        {"method compared whole", "GETS /p HTTP/1.1", -1, "/p", 1, {"p"}},
        {"segments are not decoded",
         "GET /a%2Fb/?q=%20 HTTP/1.1",
         1,
         "/a%2Fb/?q=%20",
         1,
         {"a%2Fb", "?q=%20"}},
        {"full URL as the path",
         "GET http://127.0.0.1:50505/poll HTTP/1.1",
         1,
         "http://127.0.0.1:50505/poll",
         1,
         {"http:", "127.0.0.1:50505", "poll"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HTTPPacket packet;
        ASSERT_TRUE(packet.Parse(AsBytes(row.line + "\r\n\r\n")));
        EXPECT_EQ(packet.methodId, row.methodId);
        EXPECT_EQ(packet.path, row.path);
        EXPECT_EQ(packet.version, row.version);
        EXPECT_EQ(packet.segments, row.segments);
    }
}

TEST(RequestParser, PathWithThousandsOfSegments) {
    std::string path;
    for (int i = 0; i < 4000; ++i) path += "/s";
    HTTPPacket packet;
    ASSERT_TRUE(packet.Parse(AsBytes("GET " + path + " HTTP/1.1\r\n\r\n")));
    ASSERT_EQ(packet.segments.size(), 4000u);
    EXPECT_EQ(packet.segments.back(), "s");
}

// A line ends only at CR LF, the last two bytes of the data are never looked at, and a byte
// outside the allowed set in the request line stops the parse.
TEST(RequestParser, LineSplitting) {
    struct Row {
        const char* label;
        std::string request;
        std::string path;
    };
    using namespace std::string_literals;
    const std::vector<Row> rows{
        {"a request line alone is not a line", "GET /poll HTTP/1.1\r\n", ""},
        {"one more byte makes it one", "GET /poll HTTP/1.1\r\nx", "/poll"},
        {"last header without the blank line is lost", "GET /poll HTTP/1.1\r\nHost: a\r\n",
         "/poll"},
        {"lone LF belongs to the line", "GET /a\nb HTTP/1.1\r\n\r\n", "/a\nb"},
        {"lone CR belongs to the line", "GET /a\rb HTTP/1.1\r\n\r\n", "/a\rb"},
        {"DEL belongs to the line", "GET /a\x7F HTTP/1.1\r\n\r\n", "/a\x7F"},
        {"TAB in the request line stops everything", "GET /a\tb HTTP/1.1\r\nHost: h\r\n\r\n", ""},
        {"high byte in the request line stops everything",
         "GET /caf\xC3\xA9 HTTP/1.1\r\nHost: h\r\n\r\n", ""},
        {"NUL in the request line stops everything", "GET /a\0b HTTP/1.1\r\nHost: h\r\n\r\n"s, ""},
        {"a TAB in a header leaves the request line read",
         "GET /p HTTP/1.1\r\nHost: h\r\nAccept:\tx\r\nReferer: r\r\n\r\n", "/p"},
        {"a high byte in a header leaves the request line read",
         "GET /p HTTP/1.1\r\nHost: h\r\nUser-Agent: \x80\r\nReferer: r\r\n\r\n", "/p"},
        {"bare LF does not end a line", "GET /p HTTP/1.1\nHost: h\n\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HTTPPacket packet;
        ASSERT_TRUE(packet.Parse(AsBytes(row.request)));
        EXPECT_EQ(packet.path, row.path);
    }
}

}  // namespace
