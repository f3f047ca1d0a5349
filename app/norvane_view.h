#pragma once

#include <functional>
#include <string>

#include "output_log.h"

class CNorvaneDlg;

// The commands of the window's menu that are the logic's to answer. The toolkit's own (move,
// minimise, close) never reach it.
enum class WindowCommand {
    AboutRequested,
    CopyLogRequested,
    OpenLogFolderRequested,
};

// What the main window's logic needs from a window toolkit: its controls, the About box, the
// clipboard, the desktop's way of opening a file or folder, and delivery of calls on the
// window's own thread. The logic (CNorvaneDlg) talks only to this; each toolkit supplies one
// implementation, and tells the logic of the user's doings through its handlers, in toolkit-free
// terms.
class NorvaneView {
  public:
    virtual ~NorvaneView() = default;

    // The logic whose handlers the window's events call; null detaches it (events that are
    // still queued then find nobody and are dropped).
    virtual void BindHandlers(CNorvaneDlg* handlers) = 0;

    // The connect button.
    virtual void SetConnectCaption(const std::string& caption) = 0;
    virtual void EnableConnectButton(bool enabled) = 0;

    // The status line under the controls: the whole line, in plain words, each time it changes.
    virtual void SetStatusLine(const std::string& line) = 0;

    // The device list. Each item carries itemData, handed back with every selection change the
    // user makes.
    virtual void EnableDeviceList(bool enabled) = 0;
    virtual void DeleteAllDeviceItems() = 0;
    virtual void InsertDeviceItem(int position, const std::string& name, int itemData) = 0;
    // The item carrying itemData goes. true when it was the selected one: the list is then left
    // with nothing selected. No selection change is reported for it; the logic, which asked
    // for the removal, takes it from the answer.
    [[nodiscard]] virtual bool RemoveDeviceItem(int itemData) = 0;
    virtual void RenameDeviceItem(int itemData, const std::string& name) = 0;
    // Selects the item at this position as a click would (its selection change follows).
    virtual void SelectDeviceItem(int position) = 0;

    // The log pane.
    virtual LogPaneView& LogPane() = 0;

    // Runs the About box modally over the window.
    virtual void RunAboutBox() = 0;
    // Puts the log pane's whole text on the clipboard. false when the clipboard could not be
    // had (another program may hold it for a moment).
    [[nodiscard]] virtual bool CopyLogToClipboard() = 0;
    // Hands a file to the program the desktop associates with its type, a folder to its file
    // manager. false when the desktop has no such program (nothing was opened).
    [[nodiscard]] virtual bool OpenWithAssociatedProgram(const std::string& path) = 0;
    // Shows the window and handles its events until it has been closed. However the window
    // closes, the view calls OnDestroy once while the controls still exist.
    virtual void RunModal() = 0;

    // Callable from any thread: runs call later on the window's thread, in the order of the
    // requests. Calls still waiting when the window is destroyed are dropped.
    virtual void RunOnWindowThread(std::function<void()> call) = 0;
};
