#include <string.h>

#include "system_error_text.h"

std::string SystemErrorText(int code) {
    char buffer[256] = {};
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    return ::strerror_r(code, buffer, sizeof buffer);
}
