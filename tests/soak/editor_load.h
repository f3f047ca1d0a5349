#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What an editor asks for; each kind has its own bound on the wait for the answer.
enum class RequestKind { Poll, Motion, Note, Command, Policy };
inline constexpr std::size_t REQUEST_KIND_COUNT = 5;
[[nodiscard]] const char* KindName(RequestKind kind);

// Waits, in microseconds, counted in buckets of powers of two: enough for the slowest waits
// and a rough median without keeping every figure.
class WaitHistogram {
  public:
    void Add(std::chrono::microseconds wait);
    void Merge(const WaitHistogram& other);
    [[nodiscard]] std::uint64_t Count() const { return count; }
    [[nodiscard]] std::chrono::microseconds Longest() const { return longest; }
    // The upper edge of the bucket that holds the given share (0 to 1) of the waits.
    [[nodiscard]] std::chrono::microseconds AtMost(double share) const;

  private:
    std::array<std::uint64_t, 40> buckets{};
    std::uint64_t count = 0;
    std::chrono::microseconds longest{0};
};

struct LoadSettings {
    std::uint16_t port = 0;
    std::size_t connections = 30;
    std::chrono::milliseconds pollPeriod{33};  // 30 polls a second, as the editor's frames
    // An answer later than this is a fault: the longest the bridge may hold a motion for a
    // missing acknowledgement, and a little more.
    std::chrono::milliseconds answerBound{35000};
    // A poll is answered at once whatever else waits: a longer wait is a fault. The editor's
    // status light turns red after 500 ms without an answer.
    std::chrono::milliseconds pollBound{100};
};

struct LoadFigures {
    std::array<WaitHistogram, REQUEST_KIND_COUNT> waits;
    std::uint64_t broken = 0;           // answers that were not whole, well-formed HTTP answers
    std::uint64_t overdue = 0;          // answers that did not come within the bound
    std::uint64_t dropped = 0;          // connections the bridge ended
    std::vector<std::string> problems;  // the first few, word for word
};

// The Scratch editor's traffic on many connections at once: each polls at the editor's frame
// rate, never before its last answer came, with the blocks' commands mixed in.
class EditorLoad {
  public:
    explicit EditorLoad(LoadSettings chosen);
    ~EditorLoad();
    EditorLoad(const EditorLoad&) = delete;
    EditorLoad& operator=(const EditorLoad&) = delete;

    // false when a connection cannot be made.
    [[nodiscard]] bool Start();
    // Ends every connection; an answer still awaited is given up.
    void Stop();

    [[nodiscard]] std::uint64_t Served() const { return served.load(); }
    // Complete once Stop has returned.
    [[nodiscard]] LoadFigures Figures() const;

  private:
    struct Editor;
    void RunEditor(Editor& editor, std::stop_token stop);
    void Note(Editor& editor, const std::string& problem);

    const LoadSettings settings;
    std::atomic<std::uint64_t> served{0};
    mutable std::mutex figuresLock;  // guards figures
    LoadFigures figures;
    std::vector<std::unique_ptr<Editor>> editors;
};
