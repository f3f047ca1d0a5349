/*
 * Feeds raw HTTP request text through JudgeRequest and compares the verdict for each pairing of
 * request form and gate decision. The same bytes are read twice, by HTTPPacket and by
 * ReadRequestHead, and both results are judged together with a RequestSource that carries the
 * gate's answer. No socket or robot takes part.
 */
#include "request_verdict.h"

#include <gtest/gtest.h>

#include <string>

#include "packet_test_support.h"

namespace {

// The gate's verdict comes first whatever the request's form, so a page never learns more than
// "refused"; an allowed request is served only as GET, answered as HEAD, and turned away in
// every other form.
TEST(RequestVerdict, TheGateFirstThenTheForm) {
    struct Row {
        const char* label;
        std::string request;
        // The gate's answer is given, not worked out, so no row needs headers telling where it
        // came from.
        bool allowed;
        // With the gate closed, this flag lets the extension's GET be served, yet a preflight or a
        // request with a body stays refused.
        bool drivesNothing;
        Verdict verdict;
    };
    // 35 is the exact length of the GET /SetMotors/100/100 request placed behind the page's POST,
    // blank line included. The other rows announce 35 bytes and send none, so their verdict cannot
    // depend on the body having arrived.
    const std::string body = "Content-Length: 35\r\n";
    const Row rows[] = {
        {"the editor's poll", "GET /poll HTTP/1.1\r\n\r\n", true, false, Verdict::Serve},
        {"HEAD", "HEAD /poll HTTP/1.1\r\n\r\n", true, false, Verdict::HeadersOnly},
        {"a preflight", "OPTIONS /poll HTTP/1.1\r\n\r\n", true, false, Verdict::Preflight},
        {"POST", "POST /SetMotors/1/1 HTTP/1.1\r\n\r\n", true, false, Verdict::MethodNotAllowed},
        {"a method we do not know", "BREW /poll HTTP/1.1\r\n\r\n", true, false,
         Verdict::MethodNotAllowed},
        {"a method in lower case", "get /poll HTTP/1.1\r\n\r\n", true, false,
         Verdict::MethodNotAllowed},
        {"a body", "GET /poll HTTP/1.1\r\n" + body + "\r\n", true, false, Verdict::WithBody},
        {"unreadable", "GET /poll\r\n\r\n", true, false, Verdict::Unreadable},
        // A page is refused however it asks, but for what drives nothing.
        {"a page's GET", "GET /poll HTTP/1.1\r\n\r\n", false, false, Verdict::Refused},
        {"a page's POST with a request for its body",
         "POST /x HTTP/1.1\r\n" + body + "\r\nGET /SetMotors/100/100 HTTP/1.1\r\n\r\n", false,
         false, Verdict::Refused},
        {"a page's unreadable request", "GET /poll\r\n\r\n", false, false, Verdict::Refused},
        {"a page's preflight", "OPTIONS /poll HTTP/1.1\r\n\r\n", false, true, Verdict::Refused},
        {"a page's HEAD", "HEAD /poll HTTP/1.1\r\n\r\n", false, false, Verdict::Refused},
        {"a page fetching the extension", "GET /scratch3/norvane.js HTTP/1.1\r\n\r\n", false, true,
         Verdict::Serve},
        {"a page's HEAD of the extension", "HEAD /scratch3/norvane.js HTTP/1.1\r\n\r\n", false,
         true, Verdict::HeadersOnly},
        {"a page posting to the extension's address", "POST /scratch3/ HTTP/1.1\r\n\r\n", false,
         true, Verdict::MethodNotAllowed},
        {"a page's body to the extension's address", "POST /scratch3/ HTTP/1.1\r\n" + body + "\r\n",
         false, true, Verdict::Refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HTTPPacket request;
        // Parse must succeed even for the rows without an HTTP version, so its success does not
        // mean a readable request.
        ASSERT_TRUE(request.Parse(AsBytes(row.request)));
        RequestSource source;
        source.allowed = row.allowed;
        EXPECT_EQ(
            JudgeRequest(ReadRequestHead(AsBytes(row.request)), request, source, row.drivesNothing),
            row.verdict);
    }
}

}  // namespace
