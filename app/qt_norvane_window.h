#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

#include "norvane_view.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QtLogPane;

// The main window in Qt Widgets: a fixed-size window laid out from the dialog template in
// dialog units of its font, with the connect button, the device list (large icons), the log
// pane, "Launch Scratch" and the status line under them all. It only forwards events to
// CNorvaneDlg and does what it is told.
class QtNorvaneWindow final : public QDialog, public NorvaneView {
    Q_OBJECT

  public:
    explicit QtNorvaneWindow(QWidget* parent = nullptr);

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
    LogPaneView& LogPane() override;
    void RunAboutBox() override;
    [[nodiscard]] bool CopyLogToClipboard() override;
    [[nodiscard]] bool OpenWithAssociatedProgram(const std::string& path) override;
    void RunModal() override;
    void RunOnWindowThread(std::function<void()> call) override;

    // Tells whether the desktop has a program for this file; the desktop's own lookup unless a
    // test replaces it.
    std::function<bool(const QString& path)> hasProgramFor;
    // Opens the file with the desktop's program; the desktop's opener unless a test replaces it.
    std::function<bool(const QString& path)> openFile;

    // The controls, for tests and screenshots.
    [[nodiscard]] QPushButton* ConnectButton() const { return connectButton; }
    [[nodiscard]] QListWidget* DeviceList() const { return deviceList; }
    [[nodiscard]] QtLogPane* LogPaneWidget() const { return logPane; }
    [[nodiscard]] QPushButton* LaunchButton() const { return launchButton; }
    [[nodiscard]] QLabel* StatusLine() const { return statusLine; }

    void done(int result) override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void LayOutControls();
    // "Copy log" and "Open log folder" in the window's context menu, above About.
    void AddLogActions();
    void SelectionChanged();
    [[nodiscard]] QListWidgetItem* ItemWithData(int itemData) const;

    CNorvaneDlg* handlers = nullptr;
    bool destroyed = false;
    QPushButton* connectButton;
    QListWidget* deviceList;
    QtLogPane* logPane;
    QPushButton* launchButton;
    QLabel* statusLine;
};
