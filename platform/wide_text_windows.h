#pragma once

#include <string>
#include <string_view>

// The Windows API speaks UTF-16, the rest of the program UTF-8; text crosses between them here
// and nowhere else. A broken sequence becomes U+FFFD instead of losing the whole text.
[[nodiscard]] std::string Utf8FromWide(std::wstring_view text);
[[nodiscard]] std::wstring WideFromUtf8(std::string_view text);
