#pragma once

#include <string>

// The system's own words for an errno-style code ("Connection refused"), without a line end;
// "Unknown error N" when the system has none.
[[nodiscard]] std::string SystemErrorText(int code);
