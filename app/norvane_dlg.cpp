#include "norvane_dlg.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "link_target.h"
#include "project_template.h"
#include "scratch3_help_page.h"
#include "virtual_buggy.h"
#include "visible_text.h"

CNorvaneDlg::CNorvaneDlg(NorvaneView& windowView, NorvaneDlgSettings dlgSettings)
    : view(windowView),
      settings(std::move(dlgSettings)),
      deviceSource(settings.deviceSource != nullptr ? *settings.deviceSource : systemDevices) {
    view.BindHandlers(this);
}

CNorvaneDlg::~CNorvaneDlg() {
    // Before the members go: the server thread reaches the log through the window's thread.
    robot.Stop();
    deviceSource.StopWatching();
    // Link errors still queued for the window have nobody to reach any more.
    view.BindHandlers(nullptr);
}

void CNorvaneDlg::DoModal(std::optional<std::uint64_t> connectAtStart) {
    OnInitDialog();
    // Queued, so that it runs once the window shows, as the user's own click would.
    if (connectAtStart.has_value()) {
        Post([this, address = *connectAtStart] { (void)ConnectAtStart(address); });
    }
    view.RunModal();
}

bool CNorvaneDlg::ConnectAtStart(std::uint64_t address) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].record.address != address) continue;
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
    OpenLogFile();
    if (!settings.startupNote.empty()) logPane.AppendText(settings.startupNote);

    bluetoothListing = ReadDevices();
    toldProblem = bluetoothListing.problem;
    if (!toldProblem.empty()) {
        logPane.AppendText("Bluetooth is not available: " + toldProblem + "\r\n");
    }

    view.DeleteAllDeviceItems();
    devices.clear();
    for (const DeviceRecord& record : bluetoothListing.devices) AddDevice(record, true);
    if (settings.virtualBuggy != nullptr) {
        robot.AttachSimulator(settings.virtualBuggy);
        AddDevice({VIRTUAL_BUGGY_NAME, VIRTUAL_BUGGY_ADDRESS}, false);
    }

    if (robot.StartBridge({settings.port, settings.addedOrigins})) {
        const std::uint16_t port = robot.Bridge().BoundPort();
        // The system chose the port: the editor has to be told which.
        if (settings.port == "0") {
            logPane.AppendText("The Scratch 2 editor reaches Norvane at http://127.0.0.1:" +
                               std::to_string(port) + "/\r\n");
        }
        // Unlike the Scratch 2 editor, which finds the port in its template, a Scratch 3 editor
        // needs the extension loaded by hand.
        logPane.AppendText(Scratch3StartLines(port, settings.addedOrigins));
    }

    // Devices paired, forgotten or renamed from now on reach the list on this thread.
    deviceSource.Watch([this, alive = std::weak_ptr<int>(lifeToken)](DeviceListing listing) {
        view.RunOnWindowThread([this, alive, fresh = std::move(listing)] {
            if (!alive.expired()) OnDevicesChanged(fresh);
        });
    });
    ShowStatusLine();
    return true;
}

void CNorvaneDlg::OnSysCommand(WindowCommand command) {
    switch (command) {
        case WindowCommand::AboutRequested:
            view.RunAboutBox();
            return;
        case WindowCommand::CopyLogRequested:
            CopyLog();
            return;
        case WindowCommand::OpenLogFolderRequested:
            OpenLogFolder();
            return;
    }
}

void CNorvaneDlg::OpenLogFile() {
    if (settings.logFilePath.empty()) return;
    if (logFile.Open(settings.logFilePath)) {
        logPane.AttachFile(&logFile);
        return;
    }
    logPane.AppendText("The log is not written to a file, as Norvane " + logFile.problem + "\r\n");
}

void CNorvaneDlg::CopyLog() {
    logPane.AppendText(view.CopyLogToClipboard() ? LOG_COPIED : LOG_NOT_COPIED);
}

void CNorvaneDlg::OpenLogFolder() {
    if (settings.logFilePath.empty()) {
        logPane.AppendText(NO_LOG_FILE);
        return;
    }
    // A file named without a folder is in the one Norvane was started in.
    const std::string folder = logFile.Folder().empty() ? "." : logFile.Folder();
    if (!view.OpenWithAssociatedProgram(folder)) {
        logPane.AppendText("No program on this computer shows folders; the log file is " +
                           logFile.Path() + "\r\n");
    }
}

void CNorvaneDlg::OnConnectClicked() {
    if (Connecting()) return;
    if (!LinkIsOpen()) {
        StartConnect();
        return;
    }
    logPane.AppendText("Disconnecting server...\r\n");
    (void)robot.Disconnect();  // its own lines tell how it went
    view.SetConnectCaption(ConnectCaption());
    view.EnableConnectButton(true);
    view.EnableDeviceList(true);
    logPane.AppendText("Disconnected.\r\n");
    // A device that went while it was connected may go now.
    OnDevicesChanged(bluetoothListing);
    ShowStatusLine();
}

void CNorvaneDlg::StartConnect() {
    view.EnableConnectButton(false);
    view.EnableDeviceList(false);
    const LinkTarget target =
        selectedAddress == VIRTUAL_BUGGY_ADDRESS && settings.virtualBuggy != nullptr
            ? LinkTarget::Simulator()
            : LinkTarget::Bluetooth(selectedAddress);
    // Counted from the click: every step of the attempt shares the one deadline.
    ConnectBounds bounds;
    bounds.deadline = std::chrono::steady_clock::now() + settings.connectDeadline;
    robot.Connect(target, bounds);
    ShowStatusLine();
}

void CNorvaneDlg::ShowAttemptLine(const std::string& line) {
    logPane.PassOn(line);
}

void CNorvaneDlg::AttemptEnded(bool connected) {
    view.EnableConnectButton(true);
    if (connected) {
        view.SetConnectCaption("Disconnect");
        ShowStatusLine();
        return;
    }
    view.EnableDeviceList(true);
    OnDevicesChanged(bluetoothListing);
    ShowStatusLine();
}

void CNorvaneDlg::EndAttempt() {
    robot.StopConnecting();
}

void CNorvaneDlg::EditorsChanged(EditorsAsking asking) {
    editorsAsking = asking;
    ShowStatusLine();
}

void CNorvaneDlg::Post(std::function<void()> call) {
    view.RunOnWindowThread([alive = std::weak_ptr<int>(lifeToken), work = std::move(call)] {
        if (!alive.expired()) work();
    });
}

int CNorvaneDlg::OnDeviceItemChanging(bool newStateSelected, int itemData) {
    const ListedDevice* device = DeviceByItem(itemData);
    if (newStateSelected && device != nullptr) {
        selectedAddress = device->record.address;
        view.SetConnectCaption(ConnectCaption());
        view.EnableConnectButton(true);
    } else {
        ShowNoSelection();
    }
    return 0;
}

void CNorvaneDlg::ShowNoSelection() {
    view.SetConnectCaption("Connect");
    view.EnableConnectButton(false);
    selectedAddress = 0;
}

void CNorvaneDlg::LinkDropped() {
    view.SetConnectCaption(ConnectCaption());
    view.EnableConnectButton(true);
    view.EnableDeviceList(true);
    OnDevicesChanged(bluetoothListing);
    ShowStatusLine();
}

void CNorvaneDlg::OnLaunchClicked() {
    const std::string path = FindProjectTemplate(settings.templateFallbackDirs);
    if (path.empty()) {
        std::string places = "the folder Norvane was started in";
        for (const std::string& dir : settings.templateFallbackDirs) places += ", " + dir;
        logPane.AppendText(std::string("The project template \"") + TEMPLATE_FILE_NAME +
                           "\" was not found. Norvane looked in " + places + ".\r\n");
        return;
    }
    if (!view.OpenWithAssociatedProgram(path)) logPane.AppendText(NO_SB2_PROGRAM);
}

void CNorvaneDlg::OnDestroy() {
    EndAttempt();
    // Only a robot that is connected has anything to disconnect.
    if (LinkIsOpen()) (void)robot.Disconnect();
}

DeviceListing CNorvaneDlg::ReadDevices() {
    DeviceListing listing;
    listing.devices = deviceSource.EnumerateDevices(listing.problem);
    std::string& problem = listing.problem;
    while (!problem.empty() && (problem.back() == '\n' || problem.back() == '\r')) {
        problem.pop_back();
    }
    return listing;
}

void CNorvaneDlg::OnActivate() {
    // What the source finds comes back as any change does.
    deviceSource.LookAgain();
}

void CNorvaneDlg::OnDevicesChanged(const DeviceListing& listing) {
    if (&listing != &bluetoothListing) bluetoothListing = listing;
    if (listing.problem != toldProblem) {
        toldProblem = listing.problem;
        if (!toldProblem.empty()) {
            logPane.AppendText("Bluetooth is not available: " + toldProblem + "\r\n");
        }
    }

    // Each listed Bluetooth device takes the first unclaimed record of its address.
    std::vector<bool> claimed(listing.devices.size(), false);
    std::vector<int> gone;
    for (ListedDevice& device : devices) {
        if (!device.bluetooth) continue;
        bool found = false;
        for (std::size_t i = 0; i < listing.devices.size(); ++i) {
            if (claimed[i] || listing.devices[i].address != device.record.address) continue;
            claimed[i] = true;
            found = true;
            if (listing.devices[i].name != device.record.name) {
                device.record.name = listing.devices[i].name;
                view.RenameDeviceItem(device.itemData, VisibleText(device.record.name));
                if (device.record.address == selectedAddress && !LinkIsOpen() && !Connecting())
                    view.SetConnectCaption(ConnectCaption());
            }
            break;
        }
        // The robot in use stays until it is disconnected.
        if (!found && !InUse(device)) gone.push_back(device.itemData);
    }
    for (const int itemData : gone) {
        std::erase_if(devices,
                      [itemData](const ListedDevice& d) { return d.itemData == itemData; });
        // The selection goes with the item, as a click on the empty part of the list would take
        // it, rather than passing to a neighbour the user never chose.
        if (view.RemoveDeviceItem(itemData)) ShowNoSelection();
    }
    for (std::size_t i = 0; i < listing.devices.size(); ++i) {
        if (!claimed[i]) AddDevice(listing.devices[i], true);
    }
    // The robot in use may have been renamed.
    ShowStatusLine();
}

void CNorvaneDlg::AddDevice(const DeviceRecord& record, bool bluetooth) {
    const int itemData = nextItemData++;
    const int position = static_cast<int>(devices.size());
    devices.push_back({record, itemData, bluetooth});
    // Anyone nearby may name a device: its name is shown, never obeyed.
    logPane.AppendText("Found " + VisibleText(record.name) + "\r\n");
    view.InsertDeviceItem(position, VisibleText(record.name), itemData);
}

const CNorvaneDlg::ListedDevice* CNorvaneDlg::DeviceByItem(int itemData) const {
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [itemData](const auto& d) { return d.itemData == itemData; });
    return found != devices.end() ? &*found : nullptr;
}

bool CNorvaneDlg::InUse(const ListedDevice& device) const {
    return device.record.address == selectedAddress && (LinkIsOpen() || Connecting());
}

bool CNorvaneDlg::LinkIsOpen() const {
    return robot.LinkOpen();
}

std::string CNorvaneDlg::ConnectCaption() const {
    return "Connect to " + CaptionText(VisibleText(SelectedName()));
}

std::string CNorvaneDlg::SelectedName() const {
    // The name the list shows: no lookup that could hold the window.
    for (const ListedDevice& device : devices) {
        if (device.record.address == selectedAddress) return device.record.name;
    }
    return {};
}

void CNorvaneDlg::ShowStatusLine() {
    // The attempt comes first: its link is open before the robot's version has come.
    const RobotStatus status = Connecting()   ? RobotStatus::Connecting
                               : LinkIsOpen() ? RobotStatus::Connected
                                              : RobotStatus::NotConnected;
    std::string line = StatusLineText({status, SelectedName(), editorsAsking});
    if (line == shownStatusLine) return;
    shownStatusLine = std::move(line);
    view.SetStatusLine(shownStatusLine);
}
