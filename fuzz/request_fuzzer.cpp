// Arbitrary bytes, as what one connection sent, through the request assembler, the request
// head's reader, the parser, the packet builder, the check of the request's source, the verdict
// on its form and the answer the server chooses for them. Besides the sanitizers' checks, it
// aborts when a result breaks what callers rely on, when the answer is not a whole HTTP answer,
// or when bytes that a request announced as its body could be served as a request of their own.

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
#include "request_assembler.h"
#include "request_gate.h"
#include "request_head.h"
#include "request_verdict.h"
#include "scratch3_documents.h"
#include "wire_protocol.h"

namespace {

constexpr std::size_t SERVER_AREA_SIZE = 10000;

void CheckRecorded(const HTTPPacket& packet, bool parsed) {
    FUZZ_CHECK(packet.methodId >= -1 && packet.methodId <= 7);
    FUZZ_CHECK(packet.version >= -1 && packet.version <= 1);
    if (!parsed) {
        FUZZ_CHECK(packet.methodId == -1 && packet.path.empty() && packet.segments.empty());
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
RequestSource CheckSource(const RequestHead& head) {
    const std::array<std::string, 1> added{ADDED_ORIGIN};
    const RequestSource source = CheckRequestSource(head, 50505, added);
    FUZZ_CHECK(source.allowed == source.refusedFrom.empty());
    FUZZ_CHECK(!source.sandboxed || !source.allowed);
    if (source.allowed) {
        if (source.editorOrigin.empty()) return source;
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
        return source;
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
    return source;
}

// A well-formed head is read alike by the head's reader and the parser, and its header lines
// are each a token's name and a value without a control byte or blanks at its ends.
void CheckHead(const RequestHead& head, const HTTPPacket& packet) {
    for (const HeaderLine& line : head.lines) {
        FUZZ_CHECK(line.value.empty() || (line.value.front() != ' ' && line.value.back() != ' '));
        if (!head.wellFormed) continue;
        FUZZ_CHECK(!line.name.empty());
        for (char c : line.name) FUZZ_CHECK(c > ' ' && c < 0x7F && !(c >= 'A' && c <= 'Z'));
        for (char c : line.value) {
            const auto byte = static_cast<unsigned char>(c);
            FUZZ_CHECK(byte == '\t' || (byte >= 0x20 && byte != 0x7F));
        }
    }
    if (!head.wellFormed) return;
    FUZZ_CHECK(!packet.path.empty() && packet.path.front() == '/');
    FUZZ_CHECK(packet.version == 0 || packet.version == 1);
}

// An answer that turns a request away is whole. Returns whether its connection goes on.
bool CheckTurnedAway(const TurnedAway& why) {
    const std::string answer = TurnedAwayAnswer(why);
    const AnswerReading reading = ReadAnswerAtFront(answer);
    FUZZ_CHECK(reading.verdict == AnswerReading::Verdict::Whole && reading.length == answer.size());
    FUZZ_CHECK(why.endsConnection == (why.headerLine == "Connection: close\r\n"));
    return !why.endsConnection;
}

// Every request that is not the editors' plain GET is answered without reaching the robot, and
// one whose end cannot be trusted ends its connection. Returns whether the connection goes on.
bool CheckVerdict(const RequestHead& head, const HTTPPacket& packet, const RequestSource& source) {
    const CommandEntry* command = packet.FindCommand();
    const bool drivesNothing =
        AsksForDocument(packet) || (command != nullptr && command->role == CommandRole::Policy);
    const Verdict verdict = JudgeRequest(head, packet, source, drivesNothing);
    const bool servable = head.wellFormed && !head.announcesBody;
    switch (verdict) {
        case Verdict::Serve:
            FUZZ_CHECK(servable && packet.methodId == HTTPPacket::METHOD_GET);
            FUZZ_CHECK(source.allowed || drivesNothing);
            return true;
        case Verdict::HeadersOnly:
            FUZZ_CHECK(servable && packet.methodId == HTTPPacket::METHOD_HEAD);
            FUZZ_CHECK(source.allowed || drivesNothing);
            return true;
        case Verdict::Preflight:
            FUZZ_CHECK(servable && source.allowed);
            return true;
        case Verdict::MethodNotAllowed:
            FUZZ_CHECK(servable && packet.methodId != HTTPPacket::METHOD_GET &&
                       packet.methodId != HTTPPacket::METHOD_HEAD);
            return CheckTurnedAway(*TurnedAwayFor(verdict));
        case Verdict::Refused:
            FUZZ_CHECK(!source.allowed);
            return false;
        case Verdict::Unreadable:
        case Verdict::WithBody:
            FUZZ_CHECK(source.allowed && !servable);
            FUZZ_CHECK((verdict == Verdict::WithBody) == (head.wellFormed && head.announcesBody));
            return CheckTurnedAway(*TurnedAwayFor(verdict));
    }
    return false;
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

// The server's road for what one connection sent: request after request, as the assembler
// cuts them, until one ends the connection. A request whose head announces a body never lets
// the bytes behind it be read as a request.
void CheckConnection(std::span<const std::uint8_t> bytes) {
    RequestAssembler unread;
    unread.Add(bytes);
    for (int served = 0; served < 64; ++served) {
        const RequestAssembler::Front front = unread.Next();
        if (front.state != RequestAssembler::State::Whole) {
            if (front.state == RequestAssembler::State::TooBig) {
                FUZZ_CHECK(!CheckTurnedAway(TOO_LONG));
            }
            return;
        }
        HTTPPacket packet;
        FUZZ_CHECK(packet.Parse(front.request));
        const RequestHead head = ReadRequestHead(front.request);
        CheckHead(head, packet);
        const bool goesOn = CheckVerdict(head, packet, CheckSource(head));
        FUZZ_CHECK(!head.announcesBody || !goesOn);
        if (!goesOn) return;
        unread.Drop(front.request.size());
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > HTTPPacket::MAX_REQUEST_SIZE + 1) return -1;  // keep out of the corpus
    const std::span<const std::uint8_t> request(data, size);

    HTTPPacket packet;
    const bool parsed = packet.Parse(request);
    FUZZ_CHECK(parsed == (size <= HTTPPacket::MAX_REQUEST_SIZE));
    CheckRecorded(packet, parsed);
    CheckConnection(request);

    // Heap areas of exactly the given size, so that any write past them is caught.
    std::vector<std::uint8_t> area(SERVER_AREA_SIZE, 0xEE);
    const int length = packet.BuildPacket(area);
    CheckPacket(packet, area, length);
    CheckAnswers(request, packet.FindCommand(), length);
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
