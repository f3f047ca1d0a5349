#include "http_answers.h"

#include <cstdio>

namespace {

// snprintf's result, or 0 when the answer was cut short: a cut answer must never be sent.
int Checked(int written, std::size_t capacity) {
    if (written < 0 || static_cast<std::size_t>(written) >= capacity) return 0;
    return written;
}

}  // namespace

int FormatPolicyAnswer(std::span<char> out) {
    return Checked(
        std::snprintf(out.data(), out.size(),
                      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
                      "Content-Length: %i\r\n\r\n%.*s",
                      static_cast<int>(POLICY_BODY.size()), static_cast<int>(POLICY_BODY.size()),
                      POLICY_BODY.data()),
        out.size());
}

int FormatCommandAnswer(std::span<char> out) {
    return Checked(
        std::snprintf(out.data(), out.size(), "%s",
                      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
                      "Content-Length: 0\r\n\r\n"),
        out.size());
}

int FormatPollAnswer(std::span<char> out, std::string_view tail) {
    if (!tail.empty()) {
        const int written = Checked(
            std::snprintf(out.data(), out.size(),
                          "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
                          "%.*s",
                          static_cast<int>(tail.size()), tail.data()),
            out.size());
        if (written > 0) return written;
    }
    // The status line alone would leave the editor waiting for headers that never come, and
    // the next answer on the connection read as part of this one.
    return Checked(
        std::snprintf(out.data(), out.size(),
                      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
                      "Content-Length: %i\r\n\r\n%.*s",
                      static_cast<int>(REPORT_FAILED_BODY.size()),
                      static_cast<int>(REPORT_FAILED_BODY.size()), REPORT_FAILED_BODY.data()),
        out.size());
}

int FormatForbiddenAnswer(std::span<char> out) {
    return Checked(
        std::snprintf(out.data(), out.size(),
                      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
                      "Content-Length: %i\r\n\r\n%.*s",
                      static_cast<int>(FORBIDDEN_BODY.size()),
                      static_cast<int>(FORBIDDEN_BODY.size()), FORBIDDEN_BODY.data()),
        out.size());
}

int FormatPollTail(std::span<char> out, std::string_view body, std::string_view moreBody) {
    return Checked(std::snprintf(out.data(), out.size(), "Content-Length: %zu\r\n\r\n%.*s%.*s",
                                 body.size() + moreBody.size(), static_cast<int>(body.size()),
                                 body.data(), static_cast<int>(moreBody.size()), moreBody.data()),
                   out.size());
}
