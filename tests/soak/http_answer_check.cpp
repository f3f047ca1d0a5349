#include "http_answer_check.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr std::string_view STATUS_LINE = "HTTP/1.1 200 OK\r\n";
constexpr std::string_view CONTENT_TYPE = "Content-Type: text/html; charset=ISO-8859-1";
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
    const std::size_t compared = std::min(received.size(), STATUS_LINE.size());
    if (received.substr(0, compared) != STATUS_LINE.substr(0, compared)) {
        return Broken("does not begin with the status line: " +
                      std::string(received.substr(0, 40)));
    }
    const std::size_t headersEnd = received.find("\r\n\r\n");
    if (headersEnd == std::string_view::npos) {
        if (received.size() > LONGEST_HEADERS) return Broken("headers never end");
        return {};
    }

    bool typeSeen = false;
    bool lengthSeen = false;
    std::size_t bodyLength = 0;
    std::size_t lineStart = STATUS_LINE.size();
    while (lineStart < headersEnd + 2) {
        const std::size_t lineEnd = received.find("\r\n", lineStart);
        const std::string_view line = received.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (line == CONTENT_TYPE) {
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
    reading.length = total;
    reading.body = received.substr(headersEnd + 4, bodyLength);
    return reading;
}
