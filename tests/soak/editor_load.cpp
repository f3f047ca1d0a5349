#include "editor_load.h"

#include <algorithm>
#include <bit>
#include <random>
#include <string_view>

#include "http_answer_check.h"
#include "http_answers.h"
#include "loopback_client.h"
#include "socket_poll.h"
#include "stream_io.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t PROBLEMS_KEPT = 8;
// How often a waiting editor looks whether the run is over.
constexpr milliseconds STOP_CHECK_STEP{100};

struct Request {
    RequestKind kind;
    std::string text;
};

// Mostly polls; about one request in 250 moves the robot, about one in 60 is a quick command.
Request NextRequest(std::minstd_rand& random, int& nextJob) {
    std::uniform_int_distribution<int> percentTenths(0, 999);
    const int pick = percentTenths(random);
    const std::string job = std::to_string(nextJob);
    auto between = [&random](int low, int high) {
        return std::to_string(std::uniform_int_distribution<int>(low, high)(random));
    };
    if (pick < 1) return {RequestKind::Motion, Get("/Forwards/" + job + "/" + between(1, 3))};
    if (pick < 2) return {RequestKind::Motion, Get("/Left/" + job + "/" + between(5, 20))};
    if (pick < 3) return {RequestKind::Motion, Get("/Backwards/" + job + "/" + between(1, 2))};
    if (pick < 4) return {RequestKind::Note, Get("/PlayNote/" + job + "/440/" + between(10, 40))};
    if (pick < 10)
        return {RequestKind::Command,
                Get("/SetMotors/" + between(-40, 40) + "/" + between(-40, 40))};
    if (pick < 16)
        return {RequestKind::Command, Get("/LCDPrint/0/1/h%C3%A9llo%20" + job + "%C2%B0")};
    // The stop sign's request stops the motors and is answered as a poll.
    if (pick < 18) return {RequestKind::Poll, Get("/reset_all")};
    if (pick < 19) return {RequestKind::Policy, Get("/crossdomain.xml")};
    return {RequestKind::Poll, Get("/poll")};
}

// What the body must look like, beyond its length matching the header.
bool BodyFits(RequestKind kind, std::string_view body) {
    switch (kind) {
        case RequestKind::Motion:
        case RequestKind::Note:
        case RequestKind::Command:
            return body.empty();
        case RequestKind::Policy:
            return body.size() == POLICY_BODY.size();
        case RequestKind::Poll:
            // Not connected, or the report of the last frame (a move pending or not).
            return body.substr(0, 9) == "_problem " || body.substr(0, 13) == "ReadSwitch/0 ";
    }
    return false;
}

}  // namespace

const char* KindName(RequestKind kind) {
    switch (kind) {
        case RequestKind::Poll:
            return "poll";
        case RequestKind::Motion:
            return "motion";
        case RequestKind::Note:
            return "note";
        case RequestKind::Command:
            return "command";
        case RequestKind::Policy:
            return "policy";
    }
    return "?";
}

void WaitHistogram::Add(std::chrono::microseconds wait) {
    const auto micros = static_cast<std::uint64_t>(std::max<std::int64_t>(wait.count(), 0));
    const std::size_t bucket = std::min<std::size_t>(std::bit_width(micros), buckets.size() - 1);
    ++buckets[bucket];
    ++count;
    longest = std::max(longest, wait);
}

void WaitHistogram::Merge(const WaitHistogram& other) {
    for (std::size_t i = 0; i < buckets.size(); ++i) buckets[i] += other.buckets[i];
    count += other.count;
    longest = std::max(longest, other.longest);
}

std::chrono::microseconds WaitHistogram::AtMost(double share) const {
    const auto wanted = static_cast<std::uint64_t>(share * static_cast<double>(count));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        seen += buckets[i];
        // Bucket i holds waits below 2^i microseconds.
        if (seen >= wanted && seen > 0) {
            return std::min(std::chrono::microseconds(std::int64_t{1} << i), longest);
        }
    }
    return longest;
}

struct EditorLoad::Editor {
    std::size_t index = 0;
    UniqueSocket socket;
    LoadFigures figures;  // this editor's own, merged when it ends
    std::jthread thread;  // last: joined before the socket closes
};

EditorLoad::EditorLoad(LoadSettings chosen) : settings(chosen) {}

EditorLoad::~EditorLoad() {
    Stop();
}

bool EditorLoad::Start() {
    for (std::size_t i = 0; i < settings.connections; ++i) {
        auto editor = std::make_unique<Editor>();
        editor->index = i;
        editor->socket = ConnectToLoopback(settings.port);
        if (!editor->socket) return false;
        editors.push_back(std::move(editor));
    }
    for (auto& editor : editors) {
        Editor& own = *editor;
        own.thread = std::jthread([this, &own](std::stop_token stop) { RunEditor(own, stop); });
    }
    return true;
}

void EditorLoad::Stop() {
    for (auto& editor : editors) editor->thread.request_stop();
    for (auto& editor : editors) {
        if (editor->thread.joinable()) editor->thread.join();
    }
    editors.clear();
}

LoadFigures EditorLoad::Figures() const {
    std::scoped_lock lock(figuresLock);
    return figures;
}

void EditorLoad::Note(Editor& editor, const std::string& problem) {
    if (editor.figures.problems.size() < PROBLEMS_KEPT) {
        editor.figures.problems.push_back("editor " + std::to_string(editor.index) + ": " +
                                          problem);
    }
}

void EditorLoad::RunEditor(Editor& editor, std::stop_token stop) {
    std::minstd_rand random(static_cast<std::minstd_rand::result_type>(1 + editor.index));
    int nextJob = 1;
    std::string received;
    std::uint8_t chunk[4096];
    auto nextSend = Clock::now();
    bool open = true;

    while (open && !stop.stop_requested()) {
        std::this_thread::sleep_until(nextSend);
        nextSend += settings.pollPeriod;
        const Request request = NextRequest(random, nextJob);
        if (request.kind == RequestKind::Motion || request.kind == RequestKind::Note) ++nextJob;

        const auto sentAt = Clock::now();
        if (!SendAll(editor.socket.get(), request.text)) {
            ++editor.figures.dropped;
            Note(editor,
                 std::string("the bridge ended the connection before a ") + KindName(request.kind));
            break;
        }
        const auto deadline = sentAt + settings.answerBound;
        received.clear();
        while (true) {
            const AnswerReading reading = ReadAnswerAtFront(received);
            if (reading.verdict == AnswerReading::Verdict::Broken) {
                ++editor.figures.broken;
                Note(editor, reading.problem);
                open = false;  // what follows can no longer be told apart
                break;
            }
            if (reading.verdict == AnswerReading::Verdict::Whole) {
                const auto waited =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sentAt);
                editor.figures.waits[static_cast<std::size_t>(request.kind)].Add(waited);
                served.fetch_add(1);
                if (reading.status != "200 OK" || !BodyFits(request.kind, reading.body) ||
                    reading.length != received.size()) {
                    ++editor.figures.broken;
                    Note(editor, "unexpected answer to " +
                                     request.text.substr(0, request.text.find('\r')) + ": " +
                                     received.substr(0, 200));
                    open = reading.length == received.size();
                }
                break;
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                ++editor.figures.overdue;
                Note(editor, std::string("no whole answer to a ") + KindName(request.kind) +
                                 " within the bound; got " + std::to_string(received.size()) +
                                 " bytes");
                open = false;
                break;
            }
            if (stop.stop_requested()) {
                open = false;
                break;
            }
            const auto step = std::min<milliseconds>(
                STOP_CHECK_STEP, std::chrono::ceil<milliseconds>(deadline - now));
            pollfd entry{editor.socket.get(), POLLIN, 0};
            const int ready = PollSockets(&entry, 1, static_cast<int>(step.count()));
            if (ready <= 0) continue;
            const std::ptrdiff_t got = ReadSome(editor.socket.get(), chunk).count;
            if (got <= 0) {
                ++editor.figures.dropped;
                Note(editor, std::string("the bridge ended the connection while a ") +
                                 KindName(request.kind) + " waited for its answer");
                open = false;
                break;
            }
            received.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got));
        }
        // A late editor does not try to catch up: it polls again one frame after its answer.
        nextSend = std::max(nextSend, Clock::now());
    }

    std::scoped_lock lock(figuresLock);
    for (std::size_t i = 0; i < REQUEST_KIND_COUNT; ++i)
        figures.waits[i].Merge(editor.figures.waits[i]);
    figures.broken += editor.figures.broken;
    figures.overdue += editor.figures.overdue;
    figures.dropped += editor.figures.dropped;
    for (const std::string& problem : editor.figures.problems) {
        if (figures.problems.size() < PROBLEMS_KEPT) figures.problems.push_back(problem);
    }
}
