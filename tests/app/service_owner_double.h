#pragma once

// Stands in for the window or the headless session around a robot service or a connect
// session: calls posted to the owner's thread wait until the test runs them, and what the
// service tells the owner is kept.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "output_log.h"
#include "robot_service.h"

class ServiceOwnerDouble : public RobotServiceOwner {
  public:
    void PostToOwner(std::function<void()> call) override {
        {
            std::scoped_lock lock(postedLock);
            posted.push_back(std::move(call));
        }
        postedChanged.notify_all();
    }
    // Runs the posted calls, on this thread as the owner's, until `done` or until `bound` has
    // passed; whether `done` came.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            std::function<void()> call;
            {
                std::unique_lock lock(postedLock);
                if (!postedChanged.wait_until(lock, deadline, [this] { return !posted.empty(); }))
                    return done();
                call = std::move(posted.front());
                posted.pop_front();
            }
            call();
        }
        return true;
    }
    // Runs what has been posted so far.
    void RunPosted() {
        std::deque<std::function<void()>> calls;
        {
            std::scoped_lock lock(postedLock);
            calls.swap(posted);
        }
        for (std::function<void()>& call : calls) call();
    }

    void ShowAttemptLine(const std::string& line) override { log.PassOn(line); }
    void AttemptEnded(bool connected) override { outcomes.push_back(connected); }
    void LinkDropped() override { ++drops; }
    void ArmRetry(std::chrono::milliseconds delay) override { retries.push_back(delay); }
    void EditorsChanged(EditorsAsking asking) override { asked.push_back(asking); }

    // What the owner's log shows, line by line.
    class Pane : public LogPaneView {
      public:
        void ShowAppendedText(const std::string& text) override { texts.push_back(text); }
        std::vector<std::string> texts;
    };
    Pane pane;
    COutputLog log;
    std::vector<bool> outcomes;
    int drops = 0;
    std::vector<std::chrono::milliseconds> retries;
    std::vector<EditorsAsking> asked;

    ServiceOwnerDouble() { log.AttachPane(&pane); }

  private:
    std::mutex postedLock;
    std::condition_variable postedChanged;
    std::deque<std::function<void()>> posted;
};
