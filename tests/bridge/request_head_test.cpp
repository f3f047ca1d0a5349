/*
 * Checks how raw bytes become a request head. ReadRequestHead gives three results from one
 * reading: the header lines, whether the head keeps to the strict grammar, and whether a body is
 * announced behind it. The first test checks the two flags row by row, and the second checks the
 * lines. The lines are collected even from a head that breaks the grammar, because the request
 * gate judges by them, so a caller that needs a strict head has to look at wellFormed itself.
 */
#include "request_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet_test_support.h"

namespace {

using namespace std::string_literals;

// Only the grammar the editors' own requests keep to is well formed; what a lenient reader
// would read one way and a strict one another way never is, since the bytes behind it could then
// pass for a request of their own.
TEST(RequestHead, TheGrammarOfAnEditorsRequest) {
    // The two flags are independent, and all four combinations occur below: a head can be broken
    // and still announce a body.
    struct Row {
        const char* label;
        // A std::string and not a C string, because one row has a NUL inside; its literal takes
        // the s suffix so that the length is kept and the text is not cut there.
        std::string request;
        bool wellFormed;
        // True for a Content-Length other than 0, even one that is no number or too large for one,
        // and for any Transfer-Encoding, whatever the method. When two lengths differ, as 0 and 35
        // do, the body counts as announced.
        bool announcesBody;
    };
    // What is allowed depends on the place: a high byte passes in a header value but not in the
    // path, and a TAB passes in a value where a NUL or an escape does not. Every line must end in
    // CR LF, and the head needs its closing empty line.
    const Row rows[] = {
        {"the Scratch 2 editor's poll",
         "GET /poll HTTP/1.1\r\nHost: 127.0.0.1:50505\r\nAccept: */*\r\n\r\n", true, false},
        {"HTTP/1.0 without headers", "GET /poll HTTP/1.0\r\n\r\n", true, false},
        {"a browser's fetch",
         "GET /LEDOn/1 HTTP/1.1\r\nOrigin: https://turbowarp.org\r\n"
         "Sec-Fetch-Site: cross-site\r\nUser-Agent: Mozilla/5.0 (X11; Linux)\r\n\r\n",
         true, false},
        {"a TAB and a high byte in a value",
         "GET /p HTTP/1.1\r\nAccept: a\tb\r\nX: \xC3\xA9\r\n\r\n", true, false},
        {"an empty value", "GET /p HTTP/1.1\r\nX:\r\n\r\n", true, false},
        {"Content-Length 0 is no body", "GET /p HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true,
         false},
        {"a body by its length", "POST /p HTTP/1.1\r\nContent-Length: 35\r\n\r\n", true, true},
        {"a length of more digits than a number holds",
         "POST /p HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", true, true},
        {"a chunked body", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, true},
        {"any transfer coding", "GET /p HTTP/1.1\r\ntransfer-encoding: identity\r\n\r\n", true,
         true},
        // Broken, each in one way.
        {"no end to the head", "GET /poll HTTP/1.1\r\nHost: x\r\n", false, false},
        {"no request line at all", "\r\n\r\n", false, false},
        {"garbage", "\x01\x02 garbage\r\n\r\n", false, false},
        {"no path", "GET\r\n\r\n", false, false},
        {"no version", "GET /poll\r\n\r\n", false, false},
        {"another version", "GET /poll HTTP/2.0\r\n\r\n", false, false},
        {"two blanks in the request line", "GET  /poll HTTP/1.1\r\n\r\n", false, false},
        {"a path that is not one", "GET poll HTTP/1.1\r\n\r\n", false, false},
        {"a full URL", "GET http://127.0.0.1:50505/poll HTTP/1.1\r\n\r\n", false, false},
        {"a high byte in the path", "GET /caf\xC3\xA9 HTTP/1.1\r\n\r\n", false, false},
        {"a DEL in the path", "GET /a\x7F HTTP/1.1\r\n\r\n", false, false},
        {"a method that is no token", "G(T /poll HTTP/1.1\r\n\r\n", false, false},
        {"a lone LF ends a line", "GET /poll HTTP/1.1\nHost: x\r\n\r\n", false, false},
        {"a lone CR inside a line", "GET /poll HTTP/1.1\r\nHost: a\rb\r\n\r\n", false, false},
        {"a blank before the colon", "GET /p HTTP/1.1\r\nHost : x\r\n\r\n", false, false},
        {"a line without a colon", "GET /p HTTP/1.1\r\nConnection\r\n\r\n", false, false},
        {"an empty name", "GET /p HTTP/1.1\r\n: x\r\n\r\n", false, false},
        {"a folded line", "GET /p HTTP/1.1\r\nAccept: a\r\n b\r\n\r\n", false, false},
        {"a NUL in a value", "GET /p HTTP/1.1\r\nAccept: a\0b\r\n\r\n"s, false, false},
        {"an escape in a value", "GET /p HTTP/1.1\r\nHost: \x1b[2J\r\n\r\n", false, false},
        {"a length that is no number", "POST /p HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", false,
         true},
        {"two lengths that differ",
         "POST /p HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 35\r\n\r\n", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // AsBytes only views the text, so the request has to outlive this call; the row does.
        const RequestHead head = ReadRequestHead(AsBytes(row.request));
        EXPECT_EQ(head.wellFormed, row.wellFormed);
        EXPECT_EQ(head.announcesBody, row.announcesBody);
    }
}

// The gate reads every line of a head however it is formed, and nothing of the request behind.
TEST(RequestHead, EveryHeaderLineIsReadOnceAndNothingBehindTheHead) {
    // Each line tests one habit of the reader: names turn to lower case, blanks around a value go
    // while the TAB inside one stays, and the lone LF after the origin still ends its line, so X-Y
    // is a line of its own. The second request's Host must not appear.
    const RequestHead head = ReadRequestHead(AsBytes(
        "GET /p HTTP/1.1\r\nHOST:  127.0.0.1 \r\nAccept: a\tb\r\nOrigin: http://a.example\nX-Y: "
        "z\r\n\r\nGET /q HTTP/1.1\r\nHost: attacker.example\r\n\r\n"));
    // Copied into pairs so that one comparison covers names, values, order and number; a line read
    // twice or left out fails as well.
    std::vector<std::pair<std::string, std::string>> lines;
    for (const HeaderLine& line : head.lines) lines.emplace_back(line.name, line.value);
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{
                         {"host", "127.0.0.1"},
                         {"accept", "a\tb"},
                         {"origin", "http://a.example"},
                         {"x-y", "z"},
                     }));
    // The same head that gave four usable lines is still not well formed.
    EXPECT_FALSE(head.wellFormed) << "a lone LF";
}

}  // namespace
