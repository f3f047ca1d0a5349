#pragma once

#include <span>
#include <string>
#include <string_view>

// The answers the bridge gives. Those the Scratch 2 editor gets all begin with the same status
// line and Content-Type header; the connection stays open after each. A Scratch 3 editor's page
// gets the same answers with the lines of CorsHeaders after the Content-Type.

// The Flash runtime's cross-domain policy, answered to "crossdomain.xml".
inline constexpr std::string_view POLICY_BODY =
    "<?xml version=\"1.0\"?><!DOCTYPE cross-domain-policy SYSTEM "
    "\"http://www.adobe.com/xml/dtds/cross-domain-policy.dtd\"><cross-domain-policy>"
    "<allow-access-from domain =\"*.scratch.mit.edu\" to-ports=\"*\"/>"
    "<allow-access-from domain=\"*.media.mit.edu\" to-ports=\"*\"/></cross-domain-policy>\r\n";
static_assert(POLICY_BODY.size() == 278);

// The poll answer's body while no robot is connected, and its tail: header, empty line, body.
inline constexpr std::string_view NOT_CONNECTED_BODY =
    "_problem The Zembrolitavance Buggy is not connected.\r\n";
inline constexpr std::string_view NOT_CONNECTED_TEXT =
    "Content-Length: 54\r\n\r\n_problem The Zembrolitavance Buggy is not connected.\r\n";
static_assert(NOT_CONNECTED_BODY.size() == 54 && NOT_CONNECTED_TEXT.ends_with(NOT_CONNECTED_BODY));

// The poll answer's body when the report could not be put into an answer. The editor takes
// only a 200 answer, and shows a _problem line by its extension's yellow light.
inline constexpr std::string_view REPORT_FAILED_BODY =
    "_problem Norvane could not put the robot's sensor report into its answer.\r\n";

// The body of the answer to a request that a web page sent.
inline constexpr std::string_view FORBIDDEN_BODY =
    "Only the Scratch editor may drive the robot.\r\n";

// A request that is never served: the answer that says why (a status, a header line and a
// sentence), and the line that tells the log the first time. Every one but 405 ends its
// connection, and says so.
struct TurnedAway {
    std::string_view status;
    std::string_view body;
    std::string_view logLine;
    bool endsConnection = true;
    std::string_view headerLine = "Connection: close\r\n";
};
inline constexpr TurnedAway TOO_LONG{
    "431 Request Header Fields Too Large",
    "This request is longer than any the Scratch editors send.\r\n",
    "Turned away a request longer than any the Scratch editors send.\r\n"};
inline constexpr TurnedAway UNREADABLE{
    "400 Bad Request",
    "Norvane could not read this request: the Scratch editors send plain HTTP/1.1 requests.\r\n",
    "Turned away a request that does not read as the Scratch editors' plain HTTP/1.1.\r\n"};
inline constexpr TurnedAway WITH_BODY{
    "400 Bad Request", "Norvane takes no request body: the Scratch editors send none.\r\n",
    "Turned away a request with a body, which the Scratch editors never send.\r\n"};
inline constexpr TurnedAway TOO_SLOW{
    "408 Request Timeout", "The request did not arrive whole in time.\r\n",
    "Closed a connection whose request did not arrive whole in time.\r\n"};
inline constexpr TurnedAway METHOD_NOT_ALLOWED{
    "405 Method Not Allowed", "Norvane answers GET, HEAD and OPTIONS requests only.\r\n",
    "Turned away a request by another method than GET, HEAD or OPTIONS.\r\n", false,
    "Allow: GET, HEAD, OPTIONS\r\n"};
[[nodiscard]] std::string TurnedAwayAnswer(const TurnedAway& why);

// Each writes the whole answer into `out` and returns its length; 0 when it does not fit.
// `extraHeaders` are whole header lines, each ending in "\r\n", or empty.
[[nodiscard]] int FormatPolicyAnswer(std::span<char> out);
// The same, as text.
[[nodiscard]] std::string PolicyAnswer();
[[nodiscard]] int FormatCommandAnswer(std::span<char> out, std::string_view extraHeaders = {});
// `tail` supplies the Content-Length header, the empty line and the body. An empty tail (the
// report did not fit where it was built), or an answer that does not fit `out`, gives the
// whole answer with REPORT_FAILED_BODY instead; 0 only when not even that fits.
[[nodiscard]] int FormatPollAnswer(std::span<char> out, std::string_view tail,
                                   std::string_view extraHeaders = {});
// 403 Forbidden with FORBIDDEN_BODY. The bytes a refused extension has always read: the
// connection ends after it all the same.
[[nodiscard]] int FormatForbiddenAnswer(std::span<char> out);
// A poll answer's tail for the body `body` followed by `moreBody`.
[[nodiscard]] int FormatPollTail(std::span<char> out, std::string_view body,
                                 std::string_view moreBody);

// The header lines that let the page of an editor at `origin` read an answer; empty when
// `origin` is empty. Answers differ by origin, so caches must keep them apart.
[[nodiscard]] std::string CorsHeaders(std::string_view origin);

// The answer to a browser's preflight (OPTIONS): 204 with CorsHeaders for `origin`, GET the
// only method. The editors' requests need none, but a page may ask all the same.
[[nodiscard]] std::string PreflightAnswer(std::string_view origin);

// A document the bridge serves to browsers (the Scratch 3 extension, its help page): never
// cached, since it names the port and the robot's state of the moment. HEAD gets HeadersOf it.
[[nodiscard]] std::string DocumentAnswer(std::string_view status, std::string_view contentType,
                                         std::string_view body);

// The headers of `answer` alone, as HEAD asks: up to and including the empty line.
[[nodiscard]] std::string_view HeadersOf(std::string_view answer);
