#include "request_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet_test_support.h"

namespace {

constexpr std::size_t MAX = RequestAssembler::MAX_REQUEST_BYTES;
const std::string TOO_BIG = "<too big>";

// What the server makes of a connection that sends these chunks, one read each: the requests
// served in order, and TOO_BIG for the refusal that ends the connection.
std::vector<std::string> Assemble(const std::vector<std::string>& chunks) {
    RequestAssembler assembler;
    std::vector<std::string> served;
    for (const std::string& chunk : chunks) {
        assembler.Add(AsBytes(chunk));
        for (;;) {
            const RequestAssembler::Front front = assembler.Next();
            if (front.state == RequestAssembler::State::Partial) break;
            if (front.state == RequestAssembler::State::TooBig) {
                served.push_back(TOO_BIG);
                return served;
            }
            served.emplace_back(reinterpret_cast<const char*>(front.request.data()),
                                front.request.size());
            assembler.Drop(front.request.size());
        }
    }
    return served;
}

// A request of exactly `size` bytes, ended by its empty line.
std::string RequestOfSize(std::size_t size) {
    const std::string head = "GET /poll HTTP/1.1\r\nX: ";
    return head + std::string(size - head.size() - 4, 'x') + "\r\n\r\n";
}

TEST(RequestAssembler, TakesRequestsWholeHoweverTheReadsSplitThem) {
    const std::string poll = "GET /poll HTTP/1.1\r\n\r\n";
    const std::string motors = "GET /SetMotors/1/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Row {
        const char* label;
        std::vector<std::string> chunks;
        std::vector<std::string> served;
    };
    const Row rows[] = {
        {"one request in one read", {poll}, {poll}},
        {"two requests in one read", {poll + motors}, {poll, motors}},
        {"one request in two reads", {"GET /po", "ll HTTP/1.1\r\n\r\n"}, {poll}},
        {"split inside the empty line", {"GET /poll HTTP/1.1\r\n\r", "\n"}, {poll}},
        {"split after the first line break of the empty line",
         {"GET /poll HTTP/1.1\r\n", "\r\n"},
         {poll}},
        {"the end of one and the whole of the next",
         {"GET /poll HT", "TP/1.1\r\n\r\n" + motors},
         {poll, motors}},
        {"the end of one and the start of the next",
         {poll.substr(0, 5), poll.substr(5) + "GET /"},
         {poll}},
        {"nothing but the start", {"GET /poll HTTP/1.1\r\n"}, {}},
        {"a bare line break is no end", {"GET /poll HTTP/1.1\n\n"}, {}},
        {"an empty line alone is a request", {"\r\n\r\n"}, {"\r\n\r\n"}},
        {"a request of exactly the limit", {RequestOfSize(MAX)}, {RequestOfSize(MAX)}},
        {"the limit reached without an end, more to come", {std::string(MAX, 'x')}, {}},
        {"one byte past the limit without an end", {std::string(MAX + 1, 'x')}, {TOO_BIG}},
        {"the limit passed over two reads", {std::string(MAX, 'x'), "x"}, {TOO_BIG}},
        {"the end straddles the limit", {RequestOfSize(MAX + 1)}, {TOO_BIG}},
        {"a whole request, then one too big", {poll + std::string(MAX + 1, 'x')}, {poll, TOO_BIG}},
        {"nothing after a refusal is served", {std::string(MAX + 1, 'x') + poll}, {TOO_BIG}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Assemble(row.chunks), row.served);
    }
}

// Where the system splits or glues the editor's writes is its own affair: every split of the
// same bytes must serve the same requests.
TEST(RequestAssembler, EverySplitOfTheSameBytesServesTheSameRequests) {
    const std::vector<std::string> requests = {"GET /poll HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                               "GET /Forwards/7/100 HTTP/1.1\r\n\r\n", "\r\n\r\n",
                                               "GET /reset_all HTTP/1.1\r\n\r\n"};
    std::string stream;
    for (const std::string& request : requests) stream += request;
    for (std::size_t first = 0; first <= stream.size(); ++first) {
        for (std::size_t second = first; second <= stream.size(); second += 7) {
            SCOPED_TRACE(std::to_string(first) + " and " + std::to_string(second));
            ASSERT_EQ(Assemble({stream.substr(0, first), stream.substr(first, second - first),
                                stream.substr(second)}),
                      requests);
        }
    }
}

}  // namespace
