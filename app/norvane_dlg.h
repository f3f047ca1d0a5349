#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bt_zembrolitavance.h"
#include "device_source.h"
#include "http_server.h"
#include "norvane_view.h"
#include "output_log.h"

class InProcessRobot;

struct NorvaneDlgSettings {
    // The virtual buggy; when set it is listed as the last device (-simulator).
    InProcessRobot* virtualBuggy = nullptr;
    // The known devices; null means the computer's Bluetooth stack.
    DeviceSource* deviceSource = nullptr;
    // Where "Launch Scratch" looks for the template when the working directory has none.
    std::vector<std::string> templateFallbackDirs;
};

// The main window's logic, free of any toolkit: the device list, connecting and disconnecting
// the robot link, link errors, the log lines, the template and the About box. It owns the
// robot link, the device list and the bridge server for its whole life, and drives the
// controls through a NorvaneView. Every handler runs on the window's thread.
class CNorvaneDlg {
  public:
    // The command id of "&About Norvane..." in the window's menu.
    static constexpr unsigned IDM_ABOUTBOX = 16;
    static constexpr const char* ABOUT_MENU_TEXT = "&About Norvane...";
    // The virtual buggy's entry in the device list. Its address lies outside the 48 bits of
    // a Bluetooth address, so it never meets a real device.
    static constexpr std::uint64_t VIRTUAL_BUGGY_ADDRESS = std::uint64_t{1} << 48;
    static constexpr const char* VIRTUAL_BUGGY_NAME = "Virtual buggy";

    CNorvaneDlg(NorvaneView& windowView, NorvaneDlgSettings dlgSettings);
    // Stops the bridge server, then releases the link.
    ~CNorvaneDlg();
    CNorvaneDlg(const CNorvaneDlg&) = delete;
    CNorvaneDlg& operator=(const CNorvaneDlg&) = delete;

    // Initialises the window and runs it until it is closed. With connectAtStart, the listed
    // device of that address is selected and connected first, as the user would.
    void DoModal(std::optional<std::uint64_t> connectAtStart = std::nullopt);
    // false (and a log line) when no listed device has the address.
    bool ConnectAtStart(std::uint64_t address);

    bool OnInitDialog();
    void OnSysCommand(unsigned commandId);
    void OnConnectClicked();
    // A pending change of a device item: its new selected state and its item data. Returns
    // 0, so that the change goes ahead.
    int OnDeviceItemChanging(bool newStateSelected, int itemData);
    void OnLinkError(int errorCode);
    void OnLaunchClicked();
    void OnDestroy();

    [[nodiscard]] BTZembrolitavance& RobotLink() { return robotLink; }
    [[nodiscard]] const HTTPServer& BridgeServer() const { return bridgeServer; }
    [[nodiscard]] std::uint64_t SelectedAddress() const { return selectedAddress; }

  private:
    [[nodiscard]] bool LinkIsOpen() const;
    [[nodiscard]] bool ConnectLink();
    [[nodiscard]] std::string ConnectCaption();
    [[nodiscard]] std::string NameByAddress(std::uint64_t address);

    NorvaneView& view;
    NorvaneDlgSettings settings;
    COutputLog logPane;
    // Lives exactly as long as this object: what other threads queue for the log holds it weakly.
    std::shared_ptr<COutputLog*> logTarget = std::make_shared<COutputLog*>(&logPane);
    BTZembrolitavance robotLink;
    SystemDeviceSource systemDevices{robotLink};
    DeviceSource& deviceSource;
    std::vector<DeviceRecord> devices;
    std::uint64_t selectedAddress = 0;
    HTTPServer bridgeServer;  // last, so that it stops before the link goes
};
