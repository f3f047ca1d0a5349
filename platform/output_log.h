#pragma once

#include <string>

// Where the log's text is shown. The window supplies one; tests supply their own.
class LogPaneView {
  public:
    virtual ~LogPaneView() = default;
    // Called with each appended text, in order, on the thread that owns the log.
    virtual void ShowAppendedText(const std::string& text) = 0;
};

// The one channel for status lines. Every text goes to standard output, to the system log at
// debug level, and then to the pane when one is attached. Texts are UTF-8 and carry their own
// line ends ("\r\n"); the log adds nothing. One thread at a time writes to a log: the
// program's on its main thread (the window's, or the headless loop's); the window's connect
// attempt, on a thread of its own, has a log of its own whose pane passes the lines on.
class COutputLog {
  public:
    void AppendText(const std::string& text);
    void AttachPane(LogPaneView* view) { pane = view; }

  private:
    LogPaneView* pane = nullptr;
};
