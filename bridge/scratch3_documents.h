#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "http_packet.h"

// What the Scratch 3 editors' browsers are served under /scratch3/: the robot's extension, its
// help page, and for any other name a page that points to those two. They drive nothing and
// are served to anyone, as the cross-domain policy is: a sandboxed extension that cannot drive
// the robot can still tell its user why.
struct DocumentContext {
    std::uint16_t port = 0;
    bool robotConnected = false;
    std::span<const std::string> addedOrigins;
    std::string_view extensionScript;  // the extension, naming `port`
    std::string_view editorOrigin;     // the asking editor page's origin, or empty
};

// Whether the request asks for one of them.
[[nodiscard]] bool AsksForDocument(const HTTPPacket& request);
// The whole answer to a request that AsksForDocument; HEAD gets HeadersOf it.
[[nodiscard]] std::string DocumentAnswerFor(const HTTPPacket& request,
                                            const DocumentContext& context);
