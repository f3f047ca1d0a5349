#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bt_zembrolitavance.h"
#include "connect_bounds.h"
#include "link_target.h"
#include "output_log.h"

// What a connect session needs from the program around it (the window, or the headless loop).
// Every call but PostToOwner comes on the owner's thread.
class ConnectSessionOwner {
  public:
    virtual ~ConnectSessionOwner() = default;
    // Callable from any thread: runs call on the owner's thread later, never at once, and not
    // at all once the owner is gone.
    virtual void PostToOwner(std::function<void()> call) = 0;
    // A line the attempt wrote; standard output and the system log have it already, the
    // owner's log file and pane not yet (COutputLog::PassOn).
    virtual void ShowAttemptLine(const std::string& line) { (void)line; }
    // The attempt has ended, its lines shown and "Connected! (try scratch)" or "Failed to
    // connect" logged.
    virtual void AttemptEnded(bool connected) = 0;
    // A lost link has been reported and dropped.
    virtual void LinkDropped() {}
    // The session wants another attempt after delay: the owner then starts one.
    virtual void ArmRetry(std::chrono::milliseconds delay) { (void)delay; }
};

// Connecting the robot link, the same for the window and the headless program: each attempt
// runs on a thread of its own, so that the owner's thread stays free for the user and for the
// requests to stop; a stop reaches every wait of the attempt (Bluetooth, a name lookup, the
// robot's version); a link lost is reported and dropped once; with retries on, a failed
// attempt or a lost link is tried again a few seconds on.
class ConnectSession {
  public:
    // Long enough for a robot that is being switched on, short enough that a teacher does not
    // wait.
    static constexpr std::chrono::seconds RETRY_DELAY{3};

    // The link's lines go to log, except during an attempt. link, log and owner outlive this.
    ConnectSession(BTZembrolitavance& robotLink, COutputLog& ownerLog, ConnectSessionOwner& owner);
    // Ends an attempt still running.
    ~ConnectSession();
    ConnectSession(const ConnectSession&) = delete;
    ConnectSession& operator=(const ConnectSession&) = delete;

    // Retries on: attempts that fail and links that are lost are tried again (headless).
    // Stop turns them off.
    void KeepTrying(bool on) { keepTrying = on; }

    // Starts an attempt on target, unless one runs or the link is open.
    void Start(const LinkTarget& target, ConnectBounds bounds = {});
    [[nodiscard]] bool Connecting() const { return attemptThread.joinable(); }
    // Ends an attempt under way at once and delivers its outcome (a failure, unless the robot
    // was ready just before); no retry follows.
    void Stop();
    // The link's receive thread reported code (handed to the owner's thread first). The one
    // code that is no loss, LINK_SENT_UNKNOWN_BYTES, is only logged.
    void LinkLost(int code);

  private:
    // Carries the attempt's log lines and its outcome from the attempt's thread to the owner's,
    // in order.
    class Mailbox final : public LogPaneView {
      public:
        explicit Mailbox(ConnectSession& owner) : session(owner) {}
        void ShowAppendedText(const std::string& text) override;
        void Finish(bool connected);
        void Take(std::vector<std::string>& lines, std::optional<bool>& outcome);

      private:
        ConnectSession& session;
        std::mutex lock;
        std::vector<std::string> pending;
        std::optional<bool> result;
    };

    // On the owner's thread: shows the attempt's lines, and its outcome once it has come.
    void Deliver();
    void Finish(bool connected);
    void ScheduleRetry();

    BTZembrolitavance& link;
    COutputLog& log;
    ConnectSessionOwner& owner;
    bool keepTrying = false;
    // A link error that came while the attempt still used the link; its outcome deals with it.
    std::optional<int> deferredLoss;
    Mailbox mailbox{*this};
    COutputLog attemptLog;       // the link writes here meanwhile, on the attempt's thread
    std::jthread attemptThread;  // last: its stop ends the attempt, and it goes first
};
