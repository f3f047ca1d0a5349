#include "http_answers.h"

#include <array>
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

std::string PolicyAnswer() {
    std::array<char, 512> answer{};
    const int length = FormatPolicyAnswer(answer);
    return {answer.data(), static_cast<std::size_t>(length)};
}

int FormatCommandAnswer(std::span<char> out, std::string_view extraHeaders) {
    return Checked(
        std::snprintf(out.data(), out.size(),
                      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
                      "%.*sContent-Length: 0\r\n\r\n",
                      static_cast<int>(extraHeaders.size()), extraHeaders.data()),
        out.size());
}

int FormatPollAnswer(std::span<char> out, std::string_view tail, std::string_view extraHeaders) {
    if (!tail.empty()) {
        const int written = Checked(
            std::snprintf(out.data(), out.size(),
                          "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
                          "%.*s%.*s",
                          static_cast<int>(extraHeaders.size()), extraHeaders.data(),
                          static_cast<int>(tail.size()), tail.data()),
            out.size());
        if (written > 0) return written;
    }
    // The status line alone would leave the editor waiting for headers that never come, and
    // the next answer on the connection read as part of this one.
    return Checked(
        std::snprintf(out.data(), out.size(),
                      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n"
                      "%.*sContent-Length: %i\r\n\r\n%.*s",
                      static_cast<int>(extraHeaders.size()), extraHeaders.data(),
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

std::string CorsHeaders(std::string_view origin) {
    if (origin.empty()) return {};
    return "Access-Control-Allow-Origin: " + std::string(origin) + "\r\nVary: Origin\r\n";
}

std::string PreflightAnswer(std::string_view origin) {
    // Chromium once asked pages for leave to reach the local network in the preflight; saying
    // yes costs nothing where it no longer asks.
    return "HTTP/1.1 204 No Content\r\n" + CorsHeaders(origin) +
           "Access-Control-Allow-Methods: GET\r\n"
           "Access-Control-Allow-Private-Network: true\r\n"
           "Access-Control-Max-Age: 600\r\n"
           "Content-Length: 0\r\n\r\n";
}

std::string DocumentAnswer(std::string_view status, std::string_view contentType,
                           std::string_view body) {
    std::string answer = "HTTP/1.1 " + std::string(status) +
                         "\r\nContent-Type: " + std::string(contentType) +
                         "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                         "Content-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n";
    answer += body;
    return answer;
}

std::string TurnedAwayAnswer(const TurnedAway& why) {
    return "HTTP/1.1 " + std::string(why.status) +
           "\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n" + std::string(why.headerLine) +
           "Content-Length: " + std::to_string(why.body.size()) + "\r\n\r\n" +
           std::string(why.body);
}

std::string_view HeadersOf(std::string_view answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string_view::npos ? answer : answer.substr(0, end + 4);
}
