#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "norvane_view.h"

// The main window as a native Win32 dialog, made from dialog template 102 of the program's
// resources: the connect button (1000), the device list in large icons (1002), the log pane
// (1003), "Launch Scratch" (1004) and the status line (1005). It forwards the dialog's events
// to CNorvaneDlg and does what it is told. What the logic sets before the dialog exists (the
// first log lines, the devices) is kept and shown when the dialog is made.
class Win32NorvaneView final : public NorvaneView {
  public:
    // The command id of "&About Norvane..." in the system menu.
    static constexpr unsigned IDM_ABOUTBOX = 16;
    // Those of "Co&py log" and "Open log &folder", above it. Windows keeps the low four bits of
    // a system command for itself.
    static constexpr unsigned IDM_COPYLOG = 32;
    static constexpr unsigned IDM_OPENLOGFOLDER = 48;
    // The control ids of template 102.
    static constexpr int IDC_CONNECT = 1000;
    static constexpr int IDC_DEVICES = 1002;
    static constexpr int IDC_LOG = 1003;
    static constexpr int IDC_LAUNCH = 1004;
    static constexpr int IDC_STATUS = 1005;

    // instance holds the dialog templates, the strings and the icons.
    explicit Win32NorvaneView(HINSTANCE resources);
    ~Win32NorvaneView() override;
    Win32NorvaneView(const Win32NorvaneView&) = delete;
    Win32NorvaneView& operator=(const Win32NorvaneView&) = delete;

    void BindHandlers(CNorvaneDlg* dlg) override { handlers = dlg; }
    void SetConnectCaption(const std::string& caption) override;
    void EnableConnectButton(bool enabled) override;
    void SetStatusLine(const std::string& line) override;
    void EnableDeviceList(bool enabled) override;
    void DeleteAllDeviceItems() override;
    void InsertDeviceItem(int position, const std::string& name, int itemData) override;
    [[nodiscard]] bool RemoveDeviceItem(int itemData) override;
    void RenameDeviceItem(int itemData, const std::string& name) override;
    void SelectDeviceItem(int position) override;
    LogPaneView& LogPane() override { return logPane; }
    void RunAboutBox() override;
    [[nodiscard]] bool CopyLogToClipboard() override;
    [[nodiscard]] bool OpenWithAssociatedProgram(const std::string& path) override;
    void RunModal() override;
    void RunOnWindowThread(std::function<void()> call) override;
    // Callable from any thread: closes the window as its close box would.
    void RequestClose();

    // The dialog while it exists (for tests and screenshots); null otherwise.
    [[nodiscard]] HWND Window() const { return dialog; }

  private:
    // The pane is the multi-line edit control; until it exists its text waits here.
    class LogPaneEdit final : public LogPaneView {
      public:
        void ShowAppendedText(const std::string& text) override;
        void Attach(HWND editControl);

      private:
        HWND edit = nullptr;
        std::wstring waiting;
    };

    struct Item {
        std::wstring name;
        int itemData;
    };

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void InitDialog(HWND window);
    void AddLogCommands(HMENU systemMenu);
    void OnListNotice(const NMHDR& notice);
    void RunPostedCalls();
    void InsertListItem(int position, const Item& item);
    [[nodiscard]] int PositionOfItem(int itemData) const;
    [[nodiscard]] HWND Control(int id) const { return ::GetDlgItem(dialog, id); }

    HINSTANCE instance;
    HICON appIcon = nullptr;
    HICON smallIcon = nullptr;
    CNorvaneDlg* handlers = nullptr;
    HWND dialog = nullptr;
    bool destroyed = false;
    bool removingItem = false;  // while the list deletes an item at our request
    LogPaneEdit logPane;

    // The controls' state, so that the dialog starts as the logic left it.
    std::wstring connectCaption = L"Connect";
    bool connectEnabled = false;
    bool listEnabled = true;
    std::vector<Item> items;
    std::wstring statusLine;

    // Calls for the window's thread. postTarget is the dialog while calls can reach it.
    std::mutex postLock;
    HWND postTarget = nullptr;                 // guarded by postLock
    std::deque<std::function<void()>> posted;  // guarded by postLock
};
