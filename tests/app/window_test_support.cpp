#include "window_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "qt_log_pane.h"
#include "unique_fd.h"

using namespace std::chrono_literals;

std::vector<DeviceRecord> ListedDevices::EnumerateDevices(std::string& why) {
    why = problem;
    return devices;
}

void ListedDevices::LookAgain() {
    if (handler) handler(DeviceListing{devices, problem});
}

void ListedDevices::Publish() {
    DeviceListing listing{devices, problem};
    std::thread watchThread([this, listing] { handler(listing); });
    watchThread.join();
}

namespace {

StreamResult Refused() {
    StreamResult refused;
    refused.errorCode = ECONNREFUSED;
    return refused;
}

}  // namespace

StreamResult RefusingRobot::OpenStream() {
    return Refused();
}

StreamResult StallingRobot::OpenStream() {
    std::unique_lock guard(lock);
    entered = true;
    changed.notify_all();
    changed.wait_for(guard, 20s, [this] { return released; });
    return Refused();
}

void StallingRobot::Release() {
    std::scoped_lock guard(lock);
    released = true;
    changed.notify_all();
}

bool StallingRobot::Entered() {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 5s, [this] { return entered; });
}

bool TimedApplication::notify(QObject* receiver, QEvent* event) {
    if (depth++ > 0 || !measuring) {
        const bool handled = QApplication::notify(receiver, event);
        --depth;
        return handled;
    }
    const SteadyClock::time_point start = SteadyClock::now();
    const bool handled = QApplication::notify(receiver, event);
    longest = std::max(longest, SteadyClock::now() - start);
    --depth;
    return handled;
}

void TimedApplication::StartMeasuring() {
    longest = {};
    measuring = true;
}

std::chrono::milliseconds TimedApplication::LongestEvent() {
    measuring = false;
    return std::chrono::ceil<std::chrono::milliseconds>(longest);
}

TimedApplication& Application() {
    return *static_cast<TimedApplication*>(QCoreApplication::instance());
}

BlockWatch::BlockWatch() {
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, this, [this] {
        const SteadyClock::time_point now = SteadyClock::now();
        longest = std::max(longest, now - last);
        last = now;
    });
}

void BlockWatch::Start() {
    longest = {};
    last = SteadyClock::now();
    timer.start();
}

std::chrono::milliseconds BlockWatch::Longest() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

const QRegularExpression ANNOUNCED_PORT(
    QStringLiteral("^The Scratch 2 editor reaches Norvane at http://127.0.0.1:([0-9]+)/\\n"),
    QRegularExpression::MultilineOption);
const QRegularExpression ANNOUNCED_HELP_PAGE(
    QStringLiteral(
        "^For Scratch 3 \\(TurboWarp, PenguinMod\\), http://127.0.0.1:([0-9]+)/scratch3/ "
        "tells how to load the robot's extension\\n"),
    QRegularExpression::MultilineOption);

QString ShownLog(QtNorvaneWindow& window) {
    return window.LogPaneWidget()->toPlainText().remove(ANNOUNCED_PORT).remove(ANNOUNCED_HELP_PAGE);
}

QString Lines(const std::vector<std::string>& lines) {
    QString text;
    for (const std::string& line : lines) text += QString::fromStdString(line);
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

std::string ErrorText(int code) {
    return std::string(std::strerror(code)) + "\r\n";
}

bool PortAcceptsConnections(std::uint16_t port) {
    UniqueFd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

Harness::Harness(InProcessRobot* robot, std::vector<std::string> fallbackDirs) {
    devices.devices = {{"A", ADDRESS_A}, {"B", ADDRESS_B}};
    NorvaneDlgSettings settings;
    settings.virtualBuggy = robot;
    settings.templateFallbackDirs = std::move(fallbackDirs);
    Open(std::move(settings));
}

Harness::Harness(std::vector<DeviceRecord> known, std::string problem,
                 NorvaneDlgSettings settings) {
    devices.devices = std::move(known);
    devices.problem = std::move(problem);
    Open(std::move(settings));
}

Harness::Harness(SystemBluetooth) {
    NorvaneDlgSettings settings;
    settings.deviceSource = nullptr;
    OpenWith(std::move(settings));
}

void Harness::Open(NorvaneDlgSettings settings) {
    settings.deviceSource = &devices;
    OpenWith(std::move(settings));
}

void Harness::OpenWith(NorvaneDlgSettings settings) {
    // An ephemeral port for every bridge server the windows start.
    settings.port = std::string(1, '0');
    window.hasProgramFor = [](const QString&) { return true; };
    // No test opens the desktop's editor: those that look at what is opened catch it themselves.
    window.openFile = [](const QString&) { return true; };
    dlg = std::make_unique<CNorvaneDlg>(window, std::move(settings));
    QVERIFY(dlg->OnInitDialog());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

void Harness::ClickItem(int row) {
    QListWidgetItem* item = List().item(row);
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, List().visualItemRect(item).center());
}

void Harness::ClickEmptyPartOfList() {
    const QRect inside = List().viewport()->rect();
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, inside.bottomRight() - QPoint(5, 5));
}

void Harness::ConnectTo(int row) {
    ClickItem(row);
    QTest::mouseClick(&Button(), Qt::LeftButton);
}

void Harness::ConnectAndWait(int row) {
    ConnectTo(row);
    WaitUntilIdle();
}

void Harness::WaitUntilIdle(std::chrono::milliseconds bound) {
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->Connecting(), static_cast<int>(bound.count()));
    QCoreApplication::processEvents();
}

QStringList Harness::Names() {
    QStringList names;
    for (int i = 0; i < List().count(); ++i) names << List().item(i)->text();
    return names;
}

bool StandInBluetoothd::Start(const QStringList& options) {
    std::vector<std::string> argv{"/usr/bin/python3", FAKE_BLUEZ_SCRIPT};
    for (const QString& option : options) argv.push_back(option.toStdString());
    return bus.Start() && fake.Start(argv) && fake.WaitForLine("READY", 15s);
}
