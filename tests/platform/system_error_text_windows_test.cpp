#include "system_error_text.h"

#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include "wide_text_windows.h"

namespace {

TEST(SystemErrorText, GivesTheSystemsWordsWithoutTheLineEnd) {
    const std::string text = SystemErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    EXPECT_NE(text.back(), ' ');
}

TEST(SystemErrorText, CodeWithoutTextGetsAPlainSentenceNotAnEmptyLine) {
    // Bit 29 marks codes that belong to applications: the system has no text for any of them.
    EXPECT_EQ(SystemErrorText(0x20001234), "Unknown error 536875572");
}

TEST(WideText, CrossesBothWaysIntact) {
    struct Row {
        const char* label;
        std::wstring wide;
        std::string utf8;
    };
    const Row rows[] = {
        {"empty", L"", ""},
        {"ASCII", L"Buggy 7", "Buggy 7"},
        {"two-byte", L"B\u00fcggy", "B\xc3\xbcggy"},
        {"three-byte", L"\u2603", "\xe2\x98\x83"},
        {"surrogate pair", L"\U0001D11E", "\xf0\x9d\x84\x9e"},
        {"embedded NUL", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Utf8FromWide(row.wide), row.utf8);
        EXPECT_EQ(WideFromUtf8(row.utf8), row.wide);
    }
}

TEST(WideText, BrokenSequencesBecomeReplacementCharacters) {
    EXPECT_EQ(Utf8FromWide(std::wstring(1, wchar_t{0xD800})), "\xef\xbf\xbd");
    EXPECT_EQ(WideFromUtf8("a\xff"), L"a\uFFFD");
}

}  // namespace
