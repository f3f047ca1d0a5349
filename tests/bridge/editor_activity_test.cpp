#include "editor_activity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using namespace std::chrono_literals;
using Kind = EditorActivity::Kind;
using TimePoint = EditorActivity::TimePoint;

constexpr EditorsAsking NOBODY{false, false};
constexpr EditorsAsking SCRATCH2{true, false};
constexpr EditorsAsking SCRATCH3{false, true};
constexpr EditorsAsking BOTH{true, true};

// One step on a clock the test steps: a request of a kind, or the server loop's look at the
// time (none), at `at` ms; whether it changed who asks, who asks after it, and when the loop
// must look next (-1: not at all).
struct Step {
    const char* label;
    std::optional<Kind> asked;
    int at;
    bool changed;
    EditorsAsking asking;
    int nextExpiry;
};

void RunSteps(EditorActivity& activity, TimePoint zero, std::initializer_list<Step> steps) {
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        const TimePoint now = zero + std::chrono::milliseconds(step.at);
        const bool changed = step.asked ? activity.Asked(*step.asked, now) : activity.Expire(now);
        EXPECT_EQ(changed, step.changed);
        EXPECT_EQ(activity.Asking(), step.asking);
        const std::optional<TimePoint> next = activity.NextExpiry();
        if (step.nextExpiry < 0) {
            EXPECT_FALSE(next.has_value());
        } else {
            ASSERT_TRUE(next.has_value());
            EXPECT_EQ(*next - zero, std::chrono::milliseconds(step.nextExpiry));
        }
    }
}

TEST(EditorActivity, EachKindAsksUntilTwoSecondsPassWithoutARequest) {
    EditorActivity activity;
    activity.Start(EditorActivity::ASKING_WINDOW);
    EXPECT_EQ(activity.Asking(), NOBODY);
    EXPECT_FALSE(activity.NextExpiry().has_value()) << "nobody asks: nothing to wake for";
    RunSteps(
        activity, TimePoint{} + 100s,
        {
            {"the first poll starts Scratch 2 asking", Kind::Scratch2, 0, true, SCRATCH2, 2000},
            {"a later poll only moves the expiry", Kind::Scratch2, 500, false, SCRATCH2, 2500},
            {"just before the window has passed", std::nullopt, 2499, false, SCRATCH2, 2500},
            {"a Scratch 3 page beside it", Kind::Scratch3, 1000, true, BOTH, 2500},
            {"Scratch 2 ends at its window; Scratch 3 asks on", std::nullopt, 2500, true, SCRATCH3,
             3000},
            {"a second look at the same time changes nothing", std::nullopt, 2500, false, SCRATCH3,
             3000},
            {"Scratch 2 starts again", Kind::Scratch2, 2999, true, BOTH, 3000},
            {"Scratch 3 ends", std::nullopt, 3000, true, SCRATCH2, 4999},
            {"a late look ends the other", std::nullopt, 10000, true, NOBODY, -1},
            {"nobody left to end", std::nullopt, 20000, false, NOBODY, -1},
        });
}

// The loop may serve a request before it looks at the time: an end it has not told yet is not
// told at all, rather than after the start that should have followed it.
TEST(EditorActivity, ARequestAfterAnUntoldEndKeepsTheKindAsking) {
    EditorActivity activity;
    activity.Start(EditorActivity::ASKING_WINDOW);
    RunSteps(activity, TimePoint{},
             {
                 {"a page asks", Kind::Scratch3, 0, true, SCRATCH3, 2000},
                 {"it asks again late, before the loop looked", Kind::Scratch3, 5000, false,
                  SCRATCH3, 7000},
                 {"the loop's look finds it asking", std::nullopt, 5000, false, SCRATCH3, 7000},
             });
}

TEST(EditorActivity, StartSetsTheWindowAndForgetsWhoAsked) {
    EditorActivity activity;
    activity.Start(EditorActivity::ASKING_WINDOW);
    ASSERT_TRUE(activity.Asked(Kind::Scratch2, TimePoint{}));
    activity.Start(100ms);
    EXPECT_EQ(activity.Asking(), NOBODY);
    RunSteps(activity, TimePoint{},
             {
                 {"asks", Kind::Scratch2, 0, true, SCRATCH2, 100},
                 {"ends after the shorter window", std::nullopt, 100, true, NOBODY, -1},
             });
}

}  // namespace
