#pragma once

#include <cstdint>
#include <span>
#include <string>

// Whether a request may drive the robot. The bridge answers on the loopback address, which
// every web page in the pupil's browser can reach too: an image tag or a no-cors fetch needs
// no permission, and DNS rebinding lets a page address us under its own host name. Only the
// Scratch editor's runtime (which sends no Origin or Sec-Fetch-* header of a browser page) and
// other local programs may drive the robot.
struct RequestSource {
    bool allowed = true;
    // For a refused request: what the log names it by (the page's host, or a description).
    std::string refusedFrom;
};

// The log line for the first refusal of requests from this source, ending in "\r\n".
[[nodiscard]] std::string RefusalLogLine(const std::string& refusedFrom);

// Looks at the Host, Origin, Sec-Fetch-Site and Referer lines of one whole request.
// `servedPort` is the port the bridge listens on: a Host that names another port was not
// addressed to us.
[[nodiscard]] RequestSource CheckRequestSource(std::span<const std::uint8_t> request,
                                               std::uint16_t servedPort);
