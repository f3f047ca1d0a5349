#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One header line as the bridge reads it: the name lower-cased, the value without the blanks
// around it.
struct HeaderLine {
    std::string name;
    std::string value;
};

// The head of one request, read once for everyone who looks at it: whether it keeps to the
// grammar of an HTTP/1.1 request, and its header lines. The editors send nothing but plain GET
// requests without a body; anything that does not read as cleanly cannot be told apart from the
// request behind it, and is never served.
struct RequestHead {
    // The request line is "METHOD /target HTTP/1.x" and every header line is "name: value",
    // with no control byte, bare CR or LF, folded line or blank before the colon.
    bool wellFormed = false;
    // A body follows the head: a Content-Length above 0, or any Transfer-Encoding. No editor
    // sends one, and one read as the next request could drive the robot past the gate.
    bool announcesBody = false;
    // Every header line, in order, however the head is formed: a line that breaks the grammar
    // must not hide the ones after it from the gate.
    std::vector<HeaderLine> lines;
};

// Reads the head of `request`: its bytes up to the empty line that ends the head, or all of
// them when there is none.
[[nodiscard]] RequestHead ReadRequestHead(std::span<const std::uint8_t> request);

// How header text is compared: without the blanks (space, TAB) at its ends, and in ASCII lower
// case.
[[nodiscard]] std::string_view Trimmed(std::string_view text);
[[nodiscard]] std::string Lowered(std::string_view text);
