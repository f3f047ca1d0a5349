// Text from outside as the log, the terminal and the window show it: printable characters of
// any language as they came, everything else as "\x" escapes of its bytes.

#include "visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(VisibleText, ShowsPrintableTextAsItIsAndEscapesTheRest) {
    struct Case {
        std::string text;
        std::string shown;
        const char* label;
    };
    const Case cases[] = {
        {"Buggy 7", "Buggy 7", "plain ASCII"},
        {"", "", "empty"},
        {"R&D ~!@#$%^*()_+{}|:\"<>?`-=[];',./\\", "R&D ~!@#$%^*()_+{}|:\"<>?`-=[];',./\\",
         "every printable ASCII sign, the backslash among them"},
        {"Rob\xC3\xB4t \xE6\xA9\x9F\xE5\x99\xA8\xE4\xBA\xBA "
         "\xD0\xA0\xD0\xBE\xD0\xB1\xD0\xBE\xD1\x82 "
         "\xF0\x9F\xA4\x96",
         "Rob\xC3\xB4t \xE6\xA9\x9F\xE5\x99\xA8\xE4\xBA\xBA "
         "\xD0\xA0\xD0\xBE\xD0\xB1\xD0\xBE\xD1\x82 "
         "\xF0\x9F\xA4\x96",
         "two-, three- and four-byte characters"},
        {"\xC2\xA0\xC2\xB7\xEF\xBF\xBD", "\xC2\xA0\xC2\xB7\xEF\xBF\xBD",
         "the first printable characters past C1, and U+FFFD"},
        {"Buggy\r\nFound Fake", "Buggy\\x0d\\x0aFound Fake", "a forged log line"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07", "terminal escape sequences"},
        {"a\0b"s, "a\\x00b", "NUL"},
        {"\t\x7f\x1f", "\\x09\\x7f\\x1f", "TAB, DEL and the last C0 control"},
        {"x\xC2\x85y\xC2\x9Bm", "x\\xc2\\x85y\\xc2\\x9bm", "C1 controls: NEL and CSI"},
        {"a\xE2\x80\xA8z\xE2\x80\xA9", "a\\xe2\\x80\\xa8z\\xe2\\x80\\xa9",
         "the line and paragraph separators"},
        {"\xFF\xFEz", "\\xff\\xfez", "bytes that start no character"},
        {"\x80z", "\\x80z", "a continuation byte alone"},
        {"\xE6\xA9z", "\\xe6\\xa9z", "a sequence cut short, then a character"},
        {"\xE6\xA9", "\\xe6\\xa9", "a sequence cut short by the end"},
        {"\xC0\xAF\xE0\x80\xAF", "\\xc0\\xaf\\xe0\\x80\\xaf", "overlong forms of '/'"},
        {"\xED\xA0\x80", "\\xed\\xa0\\x80", "a UTF-16 surrogate"},
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "past U+10FFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(VisibleText(c.text), c.shown);
        // Shown once more, it stays the same: what is shown is printable ASCII or UTF-8 alone.
        EXPECT_EQ(VisibleText(VisibleText(c.text)), c.shown);
    }
}

TEST(VisibleText, CaptionsShowEachAmpersandAsItself) {
    struct Case {
        const char* text;
        const char* caption;
    };
    const Case cases[] = {
        {"Buggy 7", "Buggy 7"},
        {"R&D", "R&&D"},
        {"&&", "&&&&"},
        {"&", "&&"},
        {"Rob\xC3\xB4t & co", "Rob\xC3\xB4t && co"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CaptionText(c.text), c.caption);
    }
}

}  // namespace
