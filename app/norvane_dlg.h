#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bt_zembrolitavance.h"
#include "connect_bounds.h"
#include "device_discovery.h"
#include "device_source.h"
#include "http_server.h"
#include "norvane_view.h"
#include "output_log.h"
#include "robot_service.h"
#include "status_line.h"

class InProcessRobot;

struct NorvaneDlgSettings {
    // The virtual buggy; when set it is listed as the last device (-simulator).
    InProcessRobot* virtualBuggy = nullptr;
    // The known devices; null means the computer's Bluetooth stack.
    DeviceSource* deviceSource = nullptr;
    // The file the log is also written to (UTF-8); empty for none. "Open log folder" shows its
    // folder.
    std::string logFilePath;
    // Where "Launch Scratch" looks for the template when the working directory has none.
    std::vector<std::string> templateFallbackDirs;
    // A line for the log before anything else, about how start-up went; empty for none.
    std::string startupNote;
    // How long a connect attempt may take to open the stream, from the click (tests shorten it).
    std::chrono::milliseconds connectDeadline = CONNECT_DEADLINE;
    // The port the bridge listens on, as the command line gave it ("0" lets the system choose).
    std::string port;
    // Scratch 3 editors' origins served beside the built-in ones (--allow-origin).
    std::vector<std::string> addedOrigins;
};

// The main window's logic, free of any toolkit: the device list, connecting and disconnecting
// the robot, the log lines, the template and the About box. It owns the robot service (the
// link, its connect session and the bridge server) and the device list for its whole life, and
// drives the controls through a NorvaneView. Every handler runs on the window's thread; the
// service's threads report back through it.
class CNorvaneDlg : private RobotServiceOwner {
  public:
    // The virtual buggy's entry in the device list. Its address lies outside the 48 bits of
    // a Bluetooth address, so it never meets a real device.
    static constexpr std::uint64_t VIRTUAL_BUGGY_ADDRESS = std::uint64_t{1} << 48;
    static constexpr const char* NO_SB2_PROGRAM =
        "No program on this computer opens Scratch 2 projects (.sb2). Install the Scratch 2 "
        "offline editor, then try again.\r\n";
    static constexpr const char* LOG_COPIED =
        "The log is on the clipboard, ready to paste into a message.\r\n";
    static constexpr const char* LOG_NOT_COPIED =
        "The log could not be put on the clipboard, which another program may be holding. Try "
        "again.\r\n";
    static constexpr const char* NO_LOG_FILE =
        "Norvane keeps no log file, so there is no folder to show.\r\n";

    CNorvaneDlg(NorvaneView& windowView, NorvaneDlgSettings dlgSettings);
    // Ends a connect attempt still running, stops watching the devices and the bridge server,
    // then releases the link.
    ~CNorvaneDlg() override;
    CNorvaneDlg(const CNorvaneDlg&) = delete;
    CNorvaneDlg& operator=(const CNorvaneDlg&) = delete;

    // Initialises the window and runs it until it is closed. With connectAtStart, once the
    // window shows, the listed device of that address is selected and connected, as the user
    // would.
    void DoModal(std::optional<std::uint64_t> connectAtStart = std::nullopt);
    // false (and a log line) when no listed device has the address.
    bool ConnectAtStart(std::uint64_t address);

    bool OnInitDialog();
    void OnSysCommand(WindowCommand command);
    void OnConnectClicked();
    // Despite its name, runs after the list's selection has changed: whether an item is now
    // selected, and that item's data. Returns 0, so that the change goes ahead.
    int OnDeviceItemChanging(bool newStateSelected, int itemData);
    void OnLaunchClicked();
    void OnDestroy();
    // The window has become the active one: the user may come back from the system's
    // Bluetooth settings with a robot just paired or renamed.
    void OnActivate();

    [[nodiscard]] RobotService& Robot() { return robot; }
    [[nodiscard]] BTZembrolitavance& RobotLink() { return robot.Link(); }
    [[nodiscard]] const HTTPServer& BridgeServer() const { return robot.Bridge(); }
    [[nodiscard]] std::uint64_t SelectedAddress() const { return selectedAddress; }
    [[nodiscard]] bool Connecting() const { return robot.Connecting(); }

  private:
    // One entry of the device list; itemData ties it to the view's item for its whole life.
    struct ListedDevice {
        DeviceRecord record;
        int itemData = 0;
        bool bluetooth = true;  // false for the virtual buggy, which no listing changes
    };

    // A fresh listing of the computer's Bluetooth devices, as the device source hands it over:
    // the list follows it.
    void OnDevicesChanged(const DeviceListing& listing);
    // The look of the connection controls with no device selected.
    void ShowNoSelection();
    [[nodiscard]] bool LinkIsOpen() const;
    void StartConnect();
    void EndAttempt();
    // The robot service's calls, on the window's thread.
    void PostToOwner(std::function<void()> call) override { Post(std::move(call)); }
    void ShowAttemptLine(const std::string& line) override;
    void AttemptEnded(bool connected) override;
    void LinkDropped() override;
    void EditorsChanged(EditorsAsking asking) override;
    // Runs call on the window's thread later, unless this object is gone by then.
    void Post(std::function<void()> call);
    void AddDevice(const DeviceRecord& record, bool bluetooth);
    [[nodiscard]] const ListedDevice* DeviceByItem(int itemData) const;
    [[nodiscard]] bool InUse(const ListedDevice& device) const;
    [[nodiscard]] std::string ConnectCaption() const;
    // The name the list shows for the selected device.
    [[nodiscard]] std::string SelectedName() const;
    // Hands the status line to the view when it has changed.
    void ShowStatusLine();
    [[nodiscard]] DeviceListing ReadDevices();
    // The log's file, and the commands of the window's menu about it.
    void OpenLogFile();
    void CopyLog();
    void OpenLogFolder();

    NorvaneView& view;
    NorvaneDlgSettings settings;
    LogFile logFile;     // before the log, which writes to it until it goes
    COutputLog logPane;  // the log, which copies each line to the view's pane among others
    SystemDeviceSource systemDevices;
    DeviceSource& deviceSource;
    std::vector<ListedDevice> devices;
    int nextItemData = 0;
    std::uint64_t selectedAddress = 0;
    // The latest listing of Bluetooth devices and the problem last told, if any.
    DeviceListing bluetoothListing;
    std::string toldProblem;
    // The status line: who asks, as the bridge last told; and the line the view shows.
    EditorsAsking editorsAsking;
    std::string shownStatusLine;

    // The link, its connect attempts and losses, and the bridge.
    RobotService robot{logPane, *this};
    // Calls posted to the window's thread hold a weak reference: they do nothing once the
    // logic is gone.
    std::shared_ptr<int> lifeToken = std::make_shared<int>(0);
};
