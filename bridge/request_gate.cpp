#include "request_gate.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "visible_text.h"

namespace {

constexpr std::array<std::string_view, 3> LOOPBACK_HOSTS{"127.0.0.1", "localhost", "[::1]"};
constexpr std::array<std::string_view, 2> LOOPBACK_ORIGIN_HOSTS{"127.0.0.1", "localhost"};
// The sites the cross-domain policy admits; the editor's own pages live there.
constexpr std::array<std::string_view, 2> SCRATCH_DOMAINS{"scratch.mit.edu", "media.mit.edu"};

bool AllDigits(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsHostName(std::string_view host) {
    return !host.empty() && host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") ==
                                std::string_view::npos;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::string_view known : names)
        if (known == name) return true;
    return false;
}

// "name" or "name:port", with an IPv6 literal in brackets, as the caller lower-cased it.
struct HostAndPort {
    std::string host;
    std::string port;  // empty when none was given
    bool wellFormed = false;
};

HostAndPort SplitHostAndPort(const std::string& text) {
    HostAndPort result;
    std::string_view view(text);
    std::size_t hostEnd = 0;
    if (!view.empty() && view.front() == '[') {
        hostEnd = view.find(']');
        if (hostEnd == std::string_view::npos) return result;
        ++hostEnd;
    } else {
        hostEnd = std::min(view.find(':'), view.size());
    }
    result.host = std::string(view.substr(0, hostEnd));
    const std::string_view rest = view.substr(hostEnd);
    if (rest.empty()) {
        result.wellFormed = true;
    } else if (rest.front() == ':' && AllDigits(rest.substr(1))) {
        result.port = std::string(rest.substr(1));
        result.wellFormed = true;
    }
    return result;
}

bool HostIsOurs(const std::string& hostValue, std::uint16_t servedPort) {
    const HostAndPort parts = SplitHostAndPort(hostValue);
    if (!parts.wellFormed || !OneOf(LOOPBACK_HOSTS, parts.host)) return false;
    return parts.port.empty() || parts.port == std::to_string(servedPort);
}

// The host an origin or a referrer names ("http://a.example:8080/x" gives "a.example"), or ""
// when it names none.
std::string HostOfUrl(const std::string& url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return {};
    std::string authority =
        url.substr(schemeEnd + 3, url.find_first_of("/?#", schemeEnd + 3) - (schemeEnd + 3));
    if (const std::size_t at = authority.find('@'); at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    return SplitHostAndPort(authority).host;
}

bool OriginIsTrusted(const std::string& origin) {
    // Sandboxed frames, local files and the desktop runtime of the editor have no web origin a
    // page could borrow.
    if (origin == "null" || origin.starts_with("app:")) return true;
    const bool http = origin.starts_with("http://");
    if (!http && !origin.starts_with("https://")) return false;
    const HostAndPort parts = SplitHostAndPort(origin.substr(http ? 7 : 8));
    if (!parts.wellFormed || !IsHostName(parts.host)) return false;
    if (http && OneOf(LOOPBACK_ORIGIN_HOSTS, parts.host)) return true;
    const std::string_view host(parts.host);
    for (std::string_view domain : SCRATCH_DOMAINS) {
        if (host == domain) return true;
        // A subdomain: the domain after a dot, so that "evilscratch.mit.edu" is not one.
        if (host.size() > domain.size() && EndsWith(host, domain) &&
            host[host.size() - domain.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

bool IsEditorOrigin(const std::string& origin, std::span<const std::string> addedOrigins) {
    return OneOf(SCRATCH3_EDITOR_ORIGINS, origin) ||
           std::find(addedOrigins.begin(), addedOrigins.end(), origin) != addedOrigins.end();
}

}  // namespace

std::optional<std::string> AddedEditorOrigin(std::string_view text) {
    std::string origin = Lowered(Trimmed(text));
    if (origin.ends_with('/')) origin.pop_back();
    // A host name has at most 253 characters; the answers' buffers are sized for no more.
    if (origin.size() > MAX_ADDED_ORIGIN_LENGTH) return std::nullopt;
    const bool http = origin.starts_with("http://");
    if (!http && !origin.starts_with("https://")) return std::nullopt;
    const std::string authority = origin.substr(http ? 7 : 8);
    if (authority.find_first_of("/?#@[") != std::string::npos) return std::nullopt;
    const HostAndPort parts = SplitHostAndPort(authority);
    if (!parts.wellFormed || !IsHostName(parts.host) || parts.host.front() == '.' ||
        parts.host.back() == '.') {
        return std::nullopt;
    }
    std::string result = (http ? "http://" : "https://") + parts.host;
    if (!parts.port.empty()) {
        const unsigned long port = std::stoul(parts.port);
        if (port == 0 || port > 65535) return std::nullopt;
        // A browser leaves out the scheme's own port, and so must the origin we compare with.
        if (port != (http ? 80u : 443u)) result += ":" + std::to_string(port);
    }
    return result;
}

RequestSource CheckRequestSource(const RequestHead& head, std::uint16_t servedPort,
                                 std::span<const std::string> addedOrigins) {
    std::string refusedOrigin;
    std::string refusedHost;
    std::string referrerHost;
    std::string editorOrigin;
    bool refused = false;
    bool crossSite = false;
    bool opaqueOrigin = false;

    for (const HeaderLine& line : head.lines) {
        const std::string& name = line.name;
        const std::string value = Lowered(line.value);
        if (name == "host" && !HostIsOurs(value, servedPort)) {
            refused = true;
            refusedHost = SplitHostAndPort(value).host;
        } else if (name == "origin" && IsEditorOrigin(value, addedOrigins)) {
            editorOrigin = value;
        } else if (name == "origin" && !OriginIsTrusted(value)) {
            refused = true;
            refusedOrigin = HostOfUrl(value).empty() ? value : HostOfUrl(value);
        } else if (name == "origin") {
            opaqueOrigin = opaqueOrigin || value == "null";
        } else if (name == "sec-fetch-site" && (value == "cross-site" || value == "same-site")) {
            crossSite = true;
        } else if (name == "referer") {
            referrerHost = HostOfUrl(value);
        }
    }
    // The editors' pages live on other sites than ours; every other page is kept out however it
    // asks. A page that names an editor's origin as well as another is a page we do not know.
    if (crossSite && (editorOrigin.empty() || opaqueOrigin)) refused = true;
    if (!refusedOrigin.empty() || opaqueOrigin) editorOrigin.clear();

    if (!refused) return {true, {}, false, editorOrigin};
    const bool sandboxed =
        crossSite && opaqueOrigin && refusedOrigin.empty() && refusedHost.empty();
    for (const std::string* name : {&refusedOrigin, &refusedHost, &referrerHost}) {
        if (!name->empty()) return {false, *name, sandboxed, {}};
    }
    return {false, "address unknown", sandboxed, {}};
}

std::string RefusalLogLine(const RequestSource& source, std::string_view helpPage) {
    // The name is the page's own (or a local program's) words, escape sequences and all.
    const std::string from = VisibleText(source.refusedFrom);
    if (source.sandboxed) {
        return "Refused a request from a sandboxed web page (" + from +
               "): any page could pose as the Scratch editor from a sandbox. If it is the "
               "robot's extension in TurboWarp or PenguinMod, load it without the sandbox: " +
               std::string(helpPage) + " shows how.\r\n";
    }
    return "Refused a request from a web page (" + from +
           "): only the Scratch editor may drive the robot.\r\n";
}
