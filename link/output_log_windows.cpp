#include <cstdio>

#include "output_log.h"

void COutputLog::AppendText(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (pane != nullptr) pane->ShowAppendedText(text);
}
