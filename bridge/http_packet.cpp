#include "http_packet.h"

#include <array>

namespace {

// A method's id is its index here.
constexpr std::array<std::string_view, 8> METHOD_TABLE{
    "OPTIONS", "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "CONNECT",
};
static_assert(METHOD_TABLE[HTTPPacket::METHOD_OPTIONS] == "OPTIONS" &&
              METHOD_TABLE[HTTPPacket::METHOD_GET] == "GET" &&
              METHOD_TABLE[HTTPPacket::METHOD_HEAD] == "HEAD");

constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;

template <std::size_t N>
std::int32_t IndexIn(const std::array<std::string_view, N>& table, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == name) return static_cast<std::int32_t>(i);
    return -1;
}

// Cuts the next blank-separated token off the front of `rest`; an absent token is empty.
std::string_view NextToken(std::string_view& rest) {
    const std::size_t blank = rest.find(' ');
    const std::string_view token = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
    return token;
}

}  // namespace

bool HTTPPacket::Parse(std::span<const std::uint8_t> request) {
    if (request.size() > MAX_REQUEST_SIZE) return false;

    std::span<const std::uint8_t> unread = request;
    const std::optional<std::string_view> requestLine = SplitLine(unread);
    if (!requestLine) return true;
    // The header lines are the request head's reader's (request_head.h): one reader for all.
    ParseRequestLine(*requestLine);
    return true;
}

std::optional<std::string_view> HTTPPacket::SplitLine(std::span<const std::uint8_t>& unread) {
    const std::size_t count = unread.size();
    if (count <= 2) return std::nullopt;

    for (std::size_t i = 0; i + 3 <= count; ++i) {
        const std::uint8_t byte = unread[i];
        if (byte == CR && unread[i + 1] == LF) {
            const std::string_view line(reinterpret_cast<const char*>(unread.data()), i);
            unread = unread.subspan(i + 2);
            return line;
        }
        const bool printable = byte >= 0x20 && byte <= 0x7F;
        if (!printable && byte != LF && byte != CR) return std::nullopt;
    }
    return std::nullopt;
}

void HTTPPacket::ParseRequestLine(std::string_view line) {
    std::string_view rest = line;
    const std::string_view methodToken = NextToken(rest);
    const std::string_view pathToken = NextToken(rest);
    const std::string_view versionToken = NextToken(rest);

    methodId = IndexIn(METHOD_TABLE, methodToken);
    path = pathToken;
    SplitPath(path);
    if (versionToken == "HTTP/1.0") {
        version = 0;
    } else if (versionToken == "HTTP/1.1") {
        version = 1;
    }
}

void HTTPPacket::SplitPath(std::string_view pathText) {
    std::size_t position = 0;
    while (true) {
        position = pathText.find_first_not_of('/', position);
        if (position == std::string_view::npos) return;
        const std::size_t end = pathText.find('/', position);
        segments.emplace_back(pathText.substr(position, end - position));
        if (end == std::string_view::npos) return;
        position = end;
    }
}
