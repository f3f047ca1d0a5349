#include "norvane_dlg.h"

#include <utility>

#include "link_target.h"
#include "project_template.h"

CNorvaneDlg::CNorvaneDlg(NorvaneView& windowView, NorvaneDlgSettings dlgSettings)
    : view(windowView),
      settings(std::move(dlgSettings)),
      deviceSource(settings.deviceSource != nullptr ? *settings.deviceSource : systemDevices) {
    view.BindHandlers(this);
}

CNorvaneDlg::~CNorvaneDlg() {
    // Link errors still queued for the window have nobody to reach any more.
    view.BindHandlers(nullptr);
}

void CNorvaneDlg::DoModal(std::optional<std::uint64_t> connectAtStart) {
    OnInitDialog();
    if (connectAtStart.has_value()) (void)ConnectAtStart(*connectAtStart);
    view.RunModal();
}

bool CNorvaneDlg::ConnectAtStart(std::uint64_t address) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].address != address) continue;
        view.SelectDeviceItem(static_cast<int>(i));
        if (selectedAddress == address) OnConnectClicked();
        return true;
    }
    logPane.AppendText("Cannot connect at start: " + FormatBluetoothAddress(address) +
                       " is not in the list of devices\r\n");
    return false;
}

bool CNorvaneDlg::OnInitDialog() {
    logPane.AttachPane(&view.LogPane());

    std::string problem;
    devices = deviceSource.EnumerateDevices(problem);
    if (!problem.empty()) {
        while (!problem.empty() && (problem.back() == '\n' || problem.back() == '\r')) {
            problem.pop_back();
        }
        logPane.AppendText("Bluetooth is not available: " + problem + "\r\n");
    }
    if (settings.virtualBuggy != nullptr) {
        robotLink.AttachSimulator(settings.virtualBuggy);
        devices.push_back({VIRTUAL_BUGGY_NAME, VIRTUAL_BUGGY_ADDRESS});
    }

    view.DeleteAllDeviceItems();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        logPane.AppendText("Found " + devices[i].name + "\r\n");
        view.InsertDeviceItem(static_cast<int>(i), devices[i].name, static_cast<int>(i));
    }

    robotLink.notifyWindow = &view;
    robotLink.logPane = &logPane;

    // The bridge's notices come on its own thread; the log is written on the window's only.
    // A line still queued when this object is gone finds the token expired and is dropped.
    bridgeServer.notice = [this,
                           token = std::weak_ptr<COutputLog*>(logTarget)](const std::string& line) {
        view.RunOnWindowThread([token, line] {
            if (const auto log = token.lock()) (*log)->AppendText(line);
        });
    };
    if (!bridgeServer.Start(robotLink)) logPane.AppendText(bridgeServer.startProblem);
    return true;
}

void CNorvaneDlg::OnSysCommand(unsigned commandId) {
    // Everything else (move, minimise, close) is the toolkit's own business.
    if ((commandId & 0xFFF0u) == IDM_ABOUTBOX) view.RunAboutBox();
}

void CNorvaneDlg::OnConnectClicked() {
    if (!LinkIsOpen()) {
        view.EnableConnectButton(false);
        view.EnableDeviceList(false);
        if (ConnectLink()) {
            logPane.AppendText("Connected! (try scratch)\r\n");
            view.EnableConnectButton(true);
            view.SetConnectCaption("Disconnect");
        } else {
            logPane.AppendText("Failed to connect\r\n");
            view.EnableConnectButton(true);
            view.EnableDeviceList(true);
        }
        return;
    }
    logPane.AppendText("Disconnecting server...\r\n");
    (void)robotLink.Disconnect();  // its own lines tell how it went
    view.SetConnectCaption(ConnectCaption());
    view.EnableConnectButton(true);
    view.EnableDeviceList(true);
    logPane.AppendText("Disconnected.\r\n");
}

int CNorvaneDlg::OnDeviceItemChanging(bool newStateSelected, int itemData) {
    const bool known = itemData >= 0 && static_cast<std::size_t>(itemData) < devices.size();
    if (newStateSelected && known) {
        selectedAddress = devices[static_cast<std::size_t>(itemData)].address;
        view.SetConnectCaption(ConnectCaption());
        view.EnableConnectButton(true);
    } else {
        view.SetConnectCaption("Connect");
        view.EnableConnectButton(false);
        selectedAddress = 0;
    }
    return 0;
}

void CNorvaneDlg::OnLinkError(int errorCode) {
    // Further notices of a failure already handled find the link closed.
    if (!LinkIsOpen()) return;
    (void)robotLink.ReportError(errorCode);
    robotLink.DropAfterError();
    view.SetConnectCaption(ConnectCaption());
    view.EnableConnectButton(true);
    view.EnableDeviceList(true);
}

void CNorvaneDlg::OnLaunchClicked() {
    const std::string path = FindProjectTemplate(settings.templateFallbackDirs);
    if (!path.empty()) view.OpenWithAssociatedProgram(path);
}

void CNorvaneDlg::OnDestroy() {
    (void)robotLink.Disconnect();
}

bool CNorvaneDlg::LinkIsOpen() const {
    return robotLink.socketHandle.load() != INVALID_SOCKET_HANDLE;
}

bool CNorvaneDlg::ConnectLink() {
    if (selectedAddress == VIRTUAL_BUGGY_ADDRESS && settings.virtualBuggy != nullptr) {
        const LinkTarget target = LinkTarget::Simulator();
        return robotLink.Connect(target);
    }
    return robotLink.Connect(selectedAddress);
}

std::string CNorvaneDlg::ConnectCaption() {
    return "Connect to " + NameByAddress(selectedAddress);
}

std::string CNorvaneDlg::NameByAddress(std::uint64_t address) {
    if (address == VIRTUAL_BUGGY_ADDRESS && settings.virtualBuggy != nullptr) {
        return VIRTUAL_BUGGY_NAME;
    }
    return deviceSource.DeviceNameByAddress(address);
}
