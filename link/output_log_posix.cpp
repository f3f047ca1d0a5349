#include "output_log.h"

#include <syslog.h>

#include <cstdio>

void COutputLog::AppendText(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    // The system log is line-based: the text's own CR LF would only add noise there.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    syslog(LOG_DEBUG, "%s", line.c_str());
    if (pane != nullptr) pane->ShowAppendedText(text);
}
