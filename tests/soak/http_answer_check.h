#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Reads one of the bridge's answers from the front of the bytes received so far and says
// whether it is a whole, well-formed HTTP answer: the status line of one of the bridge's
// statuses, the headers it sends (the editor's text/html Content-Type with 200, text/plain with
// the rest), an empty line, and exactly as many body bytes as its one Content-Length header
// gives.
struct AnswerReading {
    enum class Verdict { Whole, NeedMore, Broken };
    Verdict verdict = Verdict::NeedMore;
    std::string_view status;  // Whole: "200 OK", "400 Bad Request", ...
    std::size_t length = 0;   // Whole: the answer's bytes, headers and body
    std::string_view body;    // Whole: its body
    std::string problem;      // Broken: what is wrong, for the failure message
};

[[nodiscard]] AnswerReading ReadAnswerAtFront(std::string_view received);
