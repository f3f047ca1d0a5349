#include "request_head.h"

#include <string_view>

namespace {

constexpr std::string_view HEAD_END = "\r\n\r\n";
constexpr std::string_view BLANKS = " \t";

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!IsTokenChar(c)) return false;
    return true;
}

// A field value may hold blanks, visible ASCII and bytes above it, never a control byte.
bool IsFieldValue(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte == 0x7F)) return false;
    }
    return true;
}

bool IsRequestLine(std::string_view line) {
    const std::size_t firstBlank = line.find(' ');
    if (firstBlank == std::string_view::npos) return false;
    const std::size_t secondBlank = line.find(' ', firstBlank + 1);
    if (secondBlank == std::string_view::npos) return false;
    const std::string_view method = line.substr(0, firstBlank);
    const std::string_view target = line.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    const std::string_view version = line.substr(secondBlank + 1);
    if (!IsToken(method) || target.empty() || target.front() != '/') return false;
    for (char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) return false;
    }
    return version == "HTTP/1.1" || version == "HTTP/1.0";
}

// Every CR is followed by LF and every LF follows a CR: a lone one would end a line for some
// readers and not for others.
bool LinesEndInCrLf(std::string_view head) {
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) return false;
        if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) return false;
    }
    return true;
}

}  // namespace

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

RequestHead ReadRequestHead(std::span<const std::uint8_t> request) {
    std::string_view text(reinterpret_cast<const char*>(request.data()), request.size());
    const std::size_t end = text.find(HEAD_END);
    RequestHead head;
    head.wellFormed = end != std::string_view::npos;
    // Up to and including the last header line's CR LF.
    if (head.wellFormed) text = text.substr(0, end + 2);
    head.wellFormed = head.wellFormed && LinesEndInCrLf(text);

    // Lines are cut at LF alone, as lenient readers do, so that no line escapes the gate;
    // the grammar above has already refused a head that is cut differently.
    std::size_t lineStart = 0;
    bool requestLine = true;
    std::string contentLength;
    while (lineStart < text.size()) {
        const std::size_t lineEnd = text.find('\n', lineStart);
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (requestLine) {
            requestLine = false;
            head.wellFormed = head.wellFormed && IsRequestLine(line);
            continue;
        }
        if (line.empty()) break;  // the end of a head that went on past its CR LF CR LF

        const std::size_t colon = line.find(':');
        const std::string_view name =
            line.substr(0, colon == std::string_view::npos ? line.size() : colon);
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
        // A name with a blank before its colon, or a line folded onto the one before it, is
        // read one way here and another way elsewhere.
        if (colon == std::string_view::npos || !IsToken(name) || !IsFieldValue(value)) {
            head.wellFormed = false;
        }
        HeaderLine& header = head.lines.emplace_back(
            HeaderLine{Lowered(Trimmed(name)), std::string(Trimmed(value))});
        if (header.name == "transfer-encoding") {
            head.announcesBody = true;
        } else if (header.name == "content-length") {
            const std::string_view digits = header.value;
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
                (!contentLength.empty() && contentLength != digits)) {
                head.wellFormed = false;
            }
            contentLength = digits;
            if (digits.find_first_not_of('0') != std::string::npos) head.announcesBody = true;
        }
    }
    if (requestLine) head.wellFormed = false;  // not even a request line
    return head;
}
