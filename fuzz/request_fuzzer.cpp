// Arbitrary bytes, as one received chunk, through the request parser, the packet builder, the
// check of the request's source and the answer the server chooses for them. Besides the sanitizers'
// checks, it aborts when a result breaks what callers rely on, or when the answer is not a whole
// HTTP answer.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "http_answer_check.h"
#include "http_answers.h"
#include "http_packet.h"
#include "poll_report.h"
#include "request_gate.h"
#include "wire_protocol.h"

namespace {

constexpr std::size_t SERVER_AREA_SIZE = 10000;

void CheckRecorded(const HTTPPacket& packet, bool parsed) {
    FUZZ_CHECK(packet.methodId >= -1 && packet.methodId <= 7);
    FUZZ_CHECK(packet.version >= -1 && packet.version <= 1);
    for (const auto& [id, value] : packet.headers) FUZZ_CHECK(id >= 0 && id <= 9);
    if (!parsed) {
        FUZZ_CHECK(packet.methodId == -1 && packet.path.empty() && packet.segments.empty() &&
                   packet.headers.empty());
        return;
    }
    // The path is one token of one line; the segments are exactly its non-slash bytes.
    std::size_t nonSlash = 0;
    for (char c : packet.path) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte != ' ' && (byte == '\r' || byte == '\n' || (byte > 0x20 && byte <= 0x7F)));
        if (c != '/') ++nonSlash;
    }
    std::size_t segmentBytes = 0;
    for (const std::string& segment : packet.segments) {
        FUZZ_CHECK(!segment.empty() && segment.find('/') == std::string::npos);
        segmentBytes += segment.size();
    }
    FUZZ_CHECK(segmentBytes == nonSlash);
}

void CheckPacket(const HTTPPacket& packet, std::span<const std::uint8_t> area, int length) {
    FUZZ_CHECK(length >= 0 && static_cast<std::size_t>(length) <= area.size());
    const CommandEntry* command = packet.FindCommand();
    if (!command) {
        FUZZ_CHECK(length == 0 && area[0] == 0);
        return;
    }
    // A request the server can receive always fits its area.
    FUZZ_CHECK(length >= 2);
    FUZZ_CHECK(area[0] == command->group && area[1] == command->opcode);

    const bool hasText = command->argumentCount > 0 &&
                         command->arguments[command->argumentCount - 1] == ArgumentKind::Text;
    const auto fixed = static_cast<int>(FixedPacketLength(*command));
    if (!hasText) {
        FUZZ_CHECK(length == fixed);
        return;
    }
    const auto textSegment = static_cast<int>(packet.segments.back().size());
    FUZZ_CHECK(length >= fixed + 1 && length <= fixed + textSegment + 1);
    FUZZ_CHECK(area[static_cast<std::size_t>(length) - 1] == 0);
    for (int i = fixed; i < length - 1; ++i) FUZZ_CHECK(area[static_cast<std::size_t>(i)] != 0);
}

void CheckWholeAnswer(std::span<const char> area, int length, std::size_t expectedBody) {
    FUZZ_CHECK(length > 0 && static_cast<std::size_t>(length) < area.size());
    const std::string_view answer(area.data(), static_cast<std::size_t>(length));
    const AnswerReading reading = ReadAnswerAtFront(answer);
    FUZZ_CHECK(reading.verdict == AnswerReading::Verdict::Whole);
    FUZZ_CHECK(reading.length == answer.size());
    FUZZ_CHECK(reading.body.size() == expectedBody);
}

// The answer the server gives: the policy, the command answer, or a poll answer in each of the
// robot's states. The robot's sensor slots and version come from the request's own bytes, so
// that reports of every width are tried.
void CheckAnswers(std::span<const std::uint8_t> request, const CommandEntry* command, int length) {
    std::vector<char> answer(SERVER_AREA_SIZE, '\xEE');
    if (length > 0 && command->role == CommandRole::Policy) {
        CheckWholeAnswer(answer, FormatPolicyAnswer(answer), POLICY_BODY.size());
        return;
    }
    if (length > 0) {
        CheckWholeAnswer(answer, FormatCommandAnswer(answer), 0);
        return;
    }
    CheckWholeAnswer(answer, FormatPollAnswer(answer, NOT_CONNECTED_TEXT), 54);
    constexpr std::string_view BUSY = "_busy 1 22 333\n";
    std::vector<char> busyTail(SERVER_AREA_SIZE, '\xEE');
    const int busyLength = FormatPollTail(busyTail, NOT_CONNECTED_BODY, BUSY);
    CheckWholeAnswer(
        answer,
        FormatPollAnswer(answer,
                         std::string_view(busyTail.data(), static_cast<std::size_t>(busyLength))),
        NOT_CONNECTED_BODY.size() + BUSY.size());

    std::array<std::uint8_t, SENSOR_FRAME_SIZE> frame{};
    std::copy_n(request.begin(), std::min(request.size(), frame.size()), frame.begin());
    frame[0] = SENSOR_FRAME_MARKER;
    const std::uint8_t apiVersion = request.empty() ? 0 : request.back();
    std::vector<char> report(SERVER_AREA_SIZE, '\xEE');
    const int reportLength =
        BuildPollReport(report, DecodeSensorFrame(frame), apiVersion, request.empty() ? "" : BUSY);
    FUZZ_CHECK(reportLength > 0 && report[static_cast<std::size_t>(reportLength)] == '\0');
    const std::string_view tail(report.data(), static_cast<std::size_t>(reportLength));
    const std::size_t body = tail.size() - tail.find("\r\n\r\n") - 4;
    CheckWholeAnswer(answer, FormatPollAnswer(answer, tail), body);
}

const std::string ADDED_ORIGIN = "https://mirror.example";

// Whatever the bytes, a request is either let through or refused with a source to name in the
// log, and the refusal is a whole answer. One let through as an editor's page names an origin
// the editors have, and its answers stay whole with that origin in them.
void CheckSource(std::span<const std::uint8_t> request) {
    const std::array<std::string, 1> added{ADDED_ORIGIN};
    const RequestSource source = CheckRequestSource(request, 50505, added);
    FUZZ_CHECK(source.allowed == source.refusedFrom.empty());
    FUZZ_CHECK(!source.sandboxed || !source.allowed);
    if (source.allowed) {
        if (source.editorOrigin.empty()) return;
        FUZZ_CHECK(source.editorOrigin == ADDED_ORIGIN ||
                   std::find(SCRATCH3_EDITOR_ORIGINS.begin(), SCRATCH3_EDITOR_ORIGINS.end(),
                             source.editorOrigin) != SCRATCH3_EDITOR_ORIGINS.end());
        // The editor's answers, with the header lines in the same place in each.
        const std::string headers = CorsHeaders(source.editorOrigin);
        FUZZ_CHECK(
            headers.starts_with("Access-Control-Allow-Origin: " + source.editorOrigin + "\r\n") &&
            headers.ends_with("\r\nVary: Origin\r\n"));
        std::vector<char> plain(SERVER_AREA_SIZE, '\xEE');
        std::vector<char> forPage(SERVER_AREA_SIZE, '\xEE');
        const auto withHeaders = [&](int plainLength, int pageLength) {
            FUZZ_CHECK(plainLength > 0 && pageLength > 0);
            std::string expected(plain.data(), static_cast<std::size_t>(plainLength));
            const std::size_t afterType = expected.find("\r\n", expected.find("Content-Type:")) + 2;
            expected.insert(afterType, headers);
            FUZZ_CHECK(std::string_view(forPage.data(), static_cast<std::size_t>(pageLength)) ==
                       expected);
        };
        withHeaders(FormatCommandAnswer(plain), FormatCommandAnswer(forPage, headers));
        withHeaders(FormatPollAnswer(plain, NOT_CONNECTED_TEXT),
                    FormatPollAnswer(forPage, NOT_CONNECTED_TEXT, headers));
        return;
    }
    FUZZ_CHECK(source.editorOrigin.empty());
    // The refusal is no answer of the editor's protocol, so the soak's reader does not take it:
    // its framing is checked here.
    std::vector<char> area(SERVER_AREA_SIZE, '\xEE');
    const int length = FormatForbiddenAnswer(area);
    FUZZ_CHECK(length > 0 && static_cast<std::size_t>(length) < area.size());
    const std::string_view answer(area.data(), static_cast<std::size_t>(length));
    FUZZ_CHECK(answer.starts_with("HTTP/1.1 403 Forbidden\r\n"));
    const std::size_t headersEnd = answer.find("\r\n\r\n");
    FUZZ_CHECK(headersEnd != std::string_view::npos);
    const std::string_view body = answer.substr(headersEnd + 4);
    FUZZ_CHECK(body == FORBIDDEN_BODY);
    FUZZ_CHECK(answer.substr(0, headersEnd + 2)
                   .find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") !=
               std::string_view::npos);
}

// An origin taken from the command line is one a browser could send, and taking it again
// changes nothing.
void CheckAddedOrigin(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::optional<std::string> origin = AddedEditorOrigin(text);
    if (!origin) return;
    FUZZ_CHECK(origin->size() <= MAX_ADDED_ORIGIN_LENGTH);
    FUZZ_CHECK(origin->starts_with("http://") || origin->starts_with("https://"));
    FUZZ_CHECK(origin->find_first_of("/?#@ \t\r\n", 8) == std::string::npos);
    FUZZ_CHECK(AddedEditorOrigin(*origin) == origin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > HTTPPacket::MAX_REQUEST_SIZE + 1) return -1;  // keep out of the corpus
    const std::span<const std::uint8_t> request(data, size);

    HTTPPacket packet;
    const bool parsed = packet.Parse(request);
    FUZZ_CHECK(parsed == (size <= HTTPPacket::MAX_REQUEST_SIZE));
    CheckRecorded(packet, parsed);

    // Heap areas of exactly the given size, so that any write past them is caught.
    std::vector<std::uint8_t> area(SERVER_AREA_SIZE, 0xEE);
    const int length = packet.BuildPacket(area);
    CheckPacket(packet, area, length);
    CheckAnswers(request, packet.FindCommand(), length);
    CheckSource(request);
    CheckAddedOrigin(request);

    // A smaller area either holds the same packet or gets none.
    const std::size_t smallSize = size % 24;
    std::vector<std::uint8_t> small(smallSize, 0xEE);
    const int smallLength = packet.BuildPacket(small);
    if (smallLength != 0) {
        FUZZ_CHECK(smallLength == length);
        for (int i = 0; i < length; ++i)
            FUZZ_CHECK(small[static_cast<std::size_t>(i)] == area[static_cast<std::size_t>(i)]);
    } else if (smallSize > 0) {
        FUZZ_CHECK(small[0] == 0);
    }
    return 0;
}
