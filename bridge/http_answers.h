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

// Each writes the whole answer into `out` and returns its length; 0 when it does not fit.
// `extraHeaders` are whole header lines, each ending in "\r\n", or empty.
[[nodiscard]] int FormatPolicyAnswer(std::span<char> out);
[[nodiscard]] int FormatCommandAnswer(std::span<char> out, std::string_view extraHeaders = {});
// `tail` supplies the Content-Length header, the empty line and the body. An empty tail (the
// report did not fit where it was built), or an answer that does not fit `out`, gives the
// whole answer with REPORT_FAILED_BODY instead; 0 only when not even that fits.
[[nodiscard]] int FormatPollAnswer(std::span<char> out, std::string_view tail,
                                   std::string_view extraHeaders = {});
// 403 Forbidden with FORBIDDEN_BODY: the connection stays open.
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
// cached, since it names the port and the robot's state of the moment. `withBody` false gives
// the headers alone, as a HEAD request asks.
[[nodiscard]] std::string DocumentAnswer(std::string_view status, std::string_view contentType,
                                         std::string_view body, bool withBody = true);
