#pragma once

#include <array>
#include <chrono>
#include <optional>

// Which kinds of editor are asking the bridge right now.
struct EditorsAsking {
    bool scratch2 = false;  // requests without a Scratch 3 editor's origin
    bool scratch3 = false;  // requests from a Scratch 3 editor's page
    bool operator==(const EditorsAsking&) const = default;
};

// Who is asking: a kind of editor asks while its requests have come within the last
// ASKING_WINDOW; one request starts it asking, and ASKING_WINDOW without one ends it. An editor
// polls many times a second while its project is open, so a gap that long means it has stopped.
// The time is always the caller's, so that its tests step it instead of sleeping, and nothing
// here waits: the server's loop asks for NextExpiry and wakes for it only while someone asks.
class EditorActivity {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    enum class Kind { Scratch2, Scratch3 };

    static constexpr std::chrono::milliseconds ASKING_WINDOW{2000};

    // Nobody asks; `askingWindow` is how long an editor's last request keeps it asking.
    void Start(std::chrono::milliseconds askingWindow);

    // A request of this kind was served at `now`. true when that starts the kind asking. A kind
    // asks until Expire has seen its window pass, so that every end is told before the next
    // start.
    [[nodiscard]] bool Asked(Kind kind, TimePoint now);
    // Ends the asking of the kinds whose last request is a window old at `now`. true when any
    // ended.
    [[nodiscard]] bool Expire(TimePoint now);

    [[nodiscard]] EditorsAsking Asking() const;
    // When the next kind stops asking unless it asks again; none while nobody asks.
    [[nodiscard]] std::optional<TimePoint> NextExpiry() const;

  private:
    std::chrono::milliseconds window = ASKING_WINDOW;
    // Each kind's last request, while it asks.
    std::array<std::optional<TimePoint>, 2> lastAsked;
};
