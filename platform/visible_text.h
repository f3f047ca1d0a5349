#pragma once

#include <string>
#include <string_view>

// Text that comes from outside the program (a nearby device's Bluetooth name, which anyone may
// set; a header a web page or a local program sent; anything a robot sends) as it may be shown
// in a log line, on a terminal, in the journal or in a window. Every printable character stays
// as it is, in any language; what is not printable (the control characters C0, DEL and C1, the
// Unicode line and paragraph separators, bytes that are not UTF-8) is written as "\x" and two
// hexadecimal digits for each of its bytes: "Buggy\x1b[2J" for a name holding ESC. So a name
// cannot end a log line early and forge the next, and no escape sequence reaches a terminal.
//
// The form "\x1b" names the very byte that came, whether or not it was part of a character,
// is plain ASCII that survives every terminal, journal and console, and reads as C and Python
// write such bytes. It is for showing, not for reading back: a backslash is printable and stays.
[[nodiscard]] std::string VisibleText(std::string_view text);

// Text for a button's caption, where Qt and Windows both take '&' as the mark of the key that
// presses the button: each '&' doubled, so that it shows as itself and makes no shortcut.
[[nodiscard]] std::string CaptionText(std::string_view text);
