#include "visible_text.h"

#include <cstddef>
#include <cstdint>

namespace {

// The length of the UTF-8 sequence of a printable character at the start of text; 0 when the
// first byte starts none (a control character, a broken or overlong sequence, a surrogate).
std::size_t PrintableLength(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;  // the smallest code point a sequence of this length may carry
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1Fu;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0Fu;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    // C1 controls (NEL among them, a line end to some readers; CSI, an escape to some
    // terminals), and the separators that Qt's text panes break lines at.
    if (code <= 0x9F || code == 0x2028 || code == 0x2029) return 0;
    return length;
}

}  // namespace

std::string VisibleText(std::string_view text) {
    constexpr char HEX[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        if (const std::size_t length = PrintableLength(text); length > 0) {
            shown.append(text.substr(0, length));
            text.remove_prefix(length);
            continue;
        }
        // One byte at a time: the next may start a character that is fine.
        const auto byte = static_cast<std::uint8_t>(text.front());
        shown += "\\x";
        shown += HEX[byte >> 4];
        shown += HEX[byte & 0x0F];
        text.remove_prefix(1);
    }
    return shown;
}

std::string CaptionText(std::string_view text) {
    std::string caption;
    caption.reserve(text.size());
    for (const char c : text) {
        if (c == '&') caption += '&';
        caption += c;
    }
    return caption;
}
