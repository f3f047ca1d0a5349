// Text on POSIX: the system's words for an error, and the log's way out.

#include <string.h>
#include <syslog.h>

#include <cstdio>

#include "output_log.h"
#include "system_error_text.h"

std::string SystemErrorText(int code) {
    char buffer[256] = {};
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    return ::strerror_r(code, buffer, sizeof buffer);
}

void COutputLog::AppendText(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    // The system log is line-based: the text's own CR LF would only add noise there.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    syslog(LOG_DEBUG, "%s", line.c_str());
    if (pane != nullptr) pane->ShowAppendedText(text);
}
