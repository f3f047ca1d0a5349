#include "http_answer_check.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace {

constexpr std::string_view STATUS_PREFIX = "HTTP/1.1 ";
constexpr std::string_view OK = "200 OK";
// What the bridge answers with, besides the editors' answers.
constexpr std::array<std::string_view, 8> STATUSES{
    OK,
    "204 No Content",
    "400 Bad Request",
    "403 Forbidden",
    "404 Not Found",
    "405 Method Not Allowed",
    "408 Request Timeout",
    "431 Request Header Fields Too Large",
};
constexpr std::string_view EDITOR_CONTENT_TYPE = "Content-Type: text/html; charset=ISO-8859-1";
constexpr std::string_view PLAIN_CONTENT_TYPE = "Content-Type: text/plain; charset=ISO-8859-1";
constexpr std::array<std::string_view, 2> OTHER_LINES{"Connection: close",
                                                      "Allow: GET, HEAD, OPTIONS"};
constexpr std::string_view CONTENT_LENGTH = "Content-Length: ";
// Far more than any answer the bridge gives; a header block this long without its end is
// broken, not slow.
constexpr std::size_t LONGEST_HEADERS = 1024;

AnswerReading Broken(std::string problem) {
    AnswerReading reading;
    reading.verdict = AnswerReading::Verdict::Broken;
    reading.problem = std::move(problem);
    return reading;
}

}  // namespace

AnswerReading ReadAnswerAtFront(std::string_view received) {
    const std::size_t compared = std::min(received.size(), STATUS_PREFIX.size());
    if (received.substr(0, compared) != STATUS_PREFIX.substr(0, compared)) {
        return Broken("does not begin with the status line: " +
                      std::string(received.substr(0, 40)));
    }
    const std::size_t statusEnd = received.find("\r\n");
    if (statusEnd == std::string_view::npos) {
        if (received.size() > LONGEST_HEADERS) return Broken("the status line never ends");
        return {};
    }
    const std::string_view status =
        received.substr(STATUS_PREFIX.size(), statusEnd - STATUS_PREFIX.size());
    if (std::find(STATUSES.begin(), STATUSES.end(), status) == STATUSES.end()) {
        return Broken("a status the bridge does not give: " + std::string(status.substr(0, 40)));
    }
    const std::size_t headersEnd = received.find("\r\n\r\n");
    if (headersEnd == std::string_view::npos) {
        if (received.size() > LONGEST_HEADERS) return Broken("headers never end");
        return {};
    }

    const std::string_view contentType = status == OK ? EDITOR_CONTENT_TYPE : PLAIN_CONTENT_TYPE;
    bool typeSeen = false;
    bool lengthSeen = false;
    std::size_t bodyLength = 0;
    std::size_t lineStart = statusEnd + 2;
    while (lineStart < headersEnd + 2) {
        const std::size_t lineEnd = received.find("\r\n", lineStart);
        const std::string_view line = received.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (std::find(OTHER_LINES.begin(), OTHER_LINES.end(), line) != OTHER_LINES.end()) {
            if (status == OK) return Broken("an error's header line in a 200 answer");
        } else if (line == contentType) {
            if (typeSeen) return Broken("two Content-Type headers");
            typeSeen = true;
        } else if (line.substr(0, CONTENT_LENGTH.size()) == CONTENT_LENGTH) {
            if (lengthSeen) return Broken("two Content-Length headers");
            lengthSeen = true;
            const std::string_view digits = line.substr(CONTENT_LENGTH.size());
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), bodyLength);
            if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty()) {
                return Broken("Content-Length is not a number: " + std::string(line));
            }
        } else {
            return Broken("unexpected header line: " + std::string(line.substr(0, 60)));
        }
    }
    if (!typeSeen) return Broken("no Content-Type header");
    if (!lengthSeen) return Broken("no Content-Length header");

    const std::size_t total = headersEnd + 4 + bodyLength;
    if (received.size() < total) return {};
    AnswerReading reading;
    reading.verdict = AnswerReading::Verdict::Whole;
    reading.status = status;
    reading.length = total;
    reading.body = received.substr(headersEnd + 4, bodyLength);
    return reading;
}
