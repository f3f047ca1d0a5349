#include "poll_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "http_answers.h"

namespace {

// The names of the sensor slots' lines, in slot order; the API version's line follows them.
struct ReportLine {
    std::string_view name;
    int index;  // -1: the line carries no index
};

constexpr ReportLine SLOT_LINES[SENSOR_SLOT_COUNT] = {
    {"ReadSwitch", 0}, {"ReadSwitch", 1}, {"ReadIR", 0},     {"ReadIR", 1},   {"ReadIR", 2},
    {"ReadIR", 3},     {"ReadIR", 4},     {"ReadIR", 5},     {"ReadIR", 6},   {"ReadIR", 7},
    {"ReadLine", 0},   {"ReadLine", 1},   {"ReadLight", -1}, {"ReadMic", -1}, {"ReadAxis", 0},
    {"ReadAxis", 1},   {"ReadAxis", 2},
};

// The eighteen lines at their widest come to under 300 bytes; the rest is for the extra lines
// (job ids of the waiting requests, at most one per editor connection).
constexpr std::size_t LINES_CAPACITY = 1024;

class LineWriter {
  public:
    void Number(long long value) {
        auto [end, error] = std::to_chars(text + length, text + LINES_CAPACITY, value);
        if (error != std::errc{}) {
            overflowed = true;
            return;
        }
        length = static_cast<std::size_t>(end - text);
    }
    void Text(std::string_view piece) {
        if (piece.size() > LINES_CAPACITY - length) {
            overflowed = true;
            return;
        }
        piece.copy(text + length, piece.size());
        length += piece.size();
    }
    void Line(std::string_view name, int index, long long value) {
        Text(name);
        if (index >= 0) {
            Text("/");
            Number(index);
        }
        Text(" ");
        Number(value);
        Text("\n");
    }

    char text[LINES_CAPACITY];
    std::size_t length = 0;
    bool overflowed = false;
};

}  // namespace

int BuildPollReport(std::span<char> out, const SensorSnapshot& sensors, std::uint8_t apiVersion,
                    std::string_view extraLines) {
    LineWriter lines;
    for (std::size_t slot = 0; slot < SENSOR_SLOT_COUNT; ++slot) {
        lines.Line(SLOT_LINES[slot].name, SLOT_LINES[slot].index, sensors[slot]);
    }
    lines.Line("GetAPIVersion", -1, apiVersion);
    lines.Text(extraLines);
    if (lines.overflowed) return 0;

    const int bodyLength = static_cast<int>(lines.length) + 2;
    char header[32];
    const int headerLength =
        std::snprintf(header, sizeof header, "Content-Length: %i\r\n\r\n", bodyLength);
    const std::size_t total = static_cast<std::size_t>(headerLength) + lines.length + 2;
    // Writes nothing at all unless the whole text and its NUL fit.
    if (headerLength <= 0 || total + 1 > out.size()) return 0;

    char* cursor = out.data();
    cursor = std::copy_n(header, headerLength, cursor);
    cursor = std::copy_n(lines.text, lines.length, cursor);
    *cursor++ = '\r';
    *cursor++ = '\n';
    *cursor = '\0';
    return static_cast<int>(total);
}

std::string_view PollAnswer(std::span<char> reportArea, std::span<char> answerArea,
                            const PollState& state) {
    std::string_view tail = NOT_CONNECTED_TEXT;
    if (state.connected) {
        // An empty tail (the report did not fit) makes the answer say so.
        const int length = BuildPollReport(reportArea, state.sensors, state.apiVersion, state.busy);
        tail = std::string_view(reportArea.data(), static_cast<std::size_t>(std::max(length, 0)));
    } else if (!state.busy.empty()) {
        // A note waits even without a robot; its block must not end before the note does.
        const int length = FormatPollTail(reportArea, NOT_CONNECTED_BODY, state.busy);
        tail = std::string_view(reportArea.data(), static_cast<std::size_t>(length));
    }
    const int length = FormatPollAnswer(answerArea, tail, state.extraHeaders);
    return {answerArea.data(), static_cast<std::size_t>(length)};
}
