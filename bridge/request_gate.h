#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "request_head.h"

// Whether a request may drive the robot. The bridge answers on the loopback address, which
// every web page in the pupil's browser can reach too: an image tag or a no-cors fetch needs
// no permission, and DNS rebinding lets a page address us under its own host name. Only the
// Scratch 2 editor's runtime (which sends no Origin or Sec-Fetch-* header of a browser page),
// other local programs, and the pages of the Scratch 3 editors that run our extension may drive
// the robot.
struct RequestSource {
    bool allowed = true;
    // For a refused request: what the log names it by (the page's host, or a description).
    std::string refusedFrom;
    // Refused as a page without an origin of its own (a sandboxed frame) fetching from another
    // site: what a Scratch 3 extension sends when the editor runs it in its sandbox.
    bool sandboxed = false;
    // An allowed Scratch 3 editor's page: its origin, which the answers name so that the browser
    // lets the page read them. Empty for everyone else.
    std::string editorOrigin;
};

// The Scratch 3 editors that load custom extensions, by the exact origin of their pages:
// TurboWarp on the web, TurboWarp Desktop, PenguinMod.
inline constexpr std::array<std::string_view, 3> SCRATCH3_EDITOR_ORIGINS{
    "https://turbowarp.org", "tw-editor://.", "https://studio.penguinmod.com"};

// The origin of `text` in the form a browser sends it ("https://mirror.example", lower case, no
// default port, no slash at the end) when it is a web page's origin that may be added to the
// editors': http or https, a host name or IPv4 address, perhaps a port, and nothing after them.
// None for anything else, "null" and wildcards among them: those could stand for any page.
[[nodiscard]] std::optional<std::string> AddedEditorOrigin(std::string_view text);
inline constexpr std::size_t MAX_ADDED_ORIGIN_LENGTH = 270;

// The log line for the first refusal of requests from this source, ending in "\r\n". A sandboxed
// source gets advice on loading the extension outside the sandbox, from the page at `helpPage`.
[[nodiscard]] std::string RefusalLogLine(const RequestSource& source, std::string_view helpPage);

// Looks at the Host, Origin, Sec-Fetch-Site and Referer lines of one request's head, however
// well formed it is.
// `servedPort` is the port the bridge listens on: a Host that names another port was not
// addressed to us. `addedOrigins` are editor origins beside SCRATCH3_EDITOR_ORIGINS, each as
// AddedEditorOrigin gives it.
[[nodiscard]] RequestSource CheckRequestSource(const RequestHead& head, std::uint16_t servedPort,
                                               std::span<const std::string> addedOrigins = {});
