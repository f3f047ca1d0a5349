#include "editor_activity.h"

#include <cstddef>

namespace {

std::size_t IndexOf(EditorActivity::Kind kind) {
    switch (kind) {
        case EditorActivity::Kind::Scratch2:
            return 0;
        case EditorActivity::Kind::Scratch3:
            return 1;
    }
    return 0;
}

}  // namespace

void EditorActivity::Start(std::chrono::milliseconds askingWindow) {
    window = askingWindow;
    lastAsked = {};
}

bool EditorActivity::Asked(Kind kind, TimePoint now) {
    std::optional<TimePoint>& last = lastAsked[IndexOf(kind)];
    const bool started = !last.has_value();
    last = now;
    return started;
}

bool EditorActivity::Expire(TimePoint now) {
    bool ended = false;
    for (std::optional<TimePoint>& last : lastAsked) {
        if (last.has_value() && now - *last >= window) {
            last.reset();
            ended = true;
        }
    }
    return ended;
}

EditorsAsking EditorActivity::Asking() const {
    return {lastAsked[IndexOf(Kind::Scratch2)].has_value(),
            lastAsked[IndexOf(Kind::Scratch3)].has_value()};
}

std::optional<EditorActivity::TimePoint> EditorActivity::NextExpiry() const {
    std::optional<TimePoint> next;
    for (const std::optional<TimePoint>& last : lastAsked) {
        if (last.has_value() && (!next || *last + window < *next)) next = *last + window;
    }
    return next;
}
