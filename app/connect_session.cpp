#include "connect_session.h"

#include <utility>

ConnectSession::ConnectSession(BTZembrolitavance& robotLink, COutputLog& ownerLog,
                               ConnectSessionOwner& sessionOwner)
    : link(robotLink), log(ownerLog), owner(sessionOwner) {
    attemptLog.AttachPane(&mailbox);
}

ConnectSession::~ConnectSession() {
    if (!Connecting()) return;
    attemptThread.request_stop();
    attemptThread.join();
    link.SetLog(&log);
}

void ConnectSession::Start(const LinkTarget& target, ConnectBounds bounds) {
    if (Connecting() || link.StreamOpen()) return;
    deferredLoss.reset();
    // Until the outcome is in, the link's lines travel with the attempt's.
    link.SetLog(&attemptLog);
    attemptThread = std::jthread([this, target, bounds](std::stop_token stop) mutable {
        bounds.stop = std::move(stop);
        mailbox.Finish(link.Connect(target, bounds));
    });
}

void ConnectSession::Stop() {
    keepTrying = false;
    if (!Connecting()) return;
    // The link's connect sees the stop in whichever wait it is and gives the attempt up.
    attemptThread.request_stop();
    attemptThread.join();
    Deliver();
}

void ConnectSession::LinkLost(int code) {
    // No loss: the link stands and has a line for the log. It goes to the owner's log, since
    // during an attempt the link's is the attempt's, written on the attempt's thread.
    if (code == LINK_SENT_UNKNOWN_BYTES) {
        if (const std::string line = link.TakeUnknownBytesLine(); !line.empty()) {
            log.AppendText(line);
        }
        return;
    }
    if (Connecting()) {
        deferredLoss = code;
        return;
    }
    // Further notices of a failure already handled find the link closed.
    if (!link.StreamOpen()) return;
    (void)link.ReportError(code);
    link.DropAfterError();
    owner.LinkDropped();
    ScheduleRetry();
}

void ConnectSession::Mailbox::ShowAppendedText(const std::string& text) {
    {
        std::scoped_lock guard(lock);
        pending.push_back(text);
    }
    session.owner.PostToOwner([this] { session.Deliver(); });
}

void ConnectSession::Mailbox::Finish(bool connected) {
    {
        std::scoped_lock guard(lock);
        result = connected;
    }
    session.owner.PostToOwner([this] { session.Deliver(); });
}

void ConnectSession::Mailbox::Take(std::vector<std::string>& lines, std::optional<bool>& outcome) {
    std::scoped_lock guard(lock);
    lines = std::move(pending);
    pending.clear();
    outcome = result;
    result.reset();
}

void ConnectSession::Deliver() {
    std::vector<std::string> lines;
    std::optional<bool> outcome;
    mailbox.Take(lines, outcome);
    for (const std::string& line : lines) owner.ShowAttemptLine(line);
    if (!outcome.has_value()) return;
    if (attemptThread.joinable()) attemptThread.join();
    link.SetLog(&log);
    Finish(*outcome);
}

void ConnectSession::Finish(bool connected) {
    // The link is closed after a failed attempt: a loss it reported meanwhile is taken care of.
    const std::optional<int> loss = std::exchange(deferredLoss, std::nullopt);
    if (!connected) {
        log.AppendText("Failed to connect\r\n");
        owner.AttemptEnded(false);
        ScheduleRetry();
        return;
    }
    log.AppendText("Connected! (try scratch)\r\n");
    owner.AttemptEnded(true);
    // The robot was lost after the attempt had found it ready: it is dropped now.
    if (loss.has_value()) LinkLost(*loss);
}

void ConnectSession::ScheduleRetry() {
    if (!keepTrying) return;
    log.AppendText("Trying again in " + std::to_string(RETRY_DELAY.count()) + " seconds\r\n");
    owner.ArmRetry(RETRY_DELAY);
}
