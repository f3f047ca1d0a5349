#pragma once

// What the main window's tests share: a window as the program makes it, driven through its real
// Qt widgets on the offscreen platform, with a device list of our own and the virtual buggy (or
// a robot that refuses) behind the link.

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "child_process.h"
#include "device_source.h"
#include "http_server.h"
#include "in_process_robot.h"
#include "norvane_dlg.h"
#include "private_bus.h"
#include "qt_norvane_window.h"

inline constexpr std::uint64_t ADDRESS_A = 0x001122334455;
inline constexpr std::uint64_t ADDRESS_B = 0x0A0B0C0D0E0F;
inline constexpr std::uint64_t FAKE_ROBOT = 0x001122334455;  // the stand-in bluetoothd's device

using SteadyClock = std::chrono::steady_clock;

// The devices the computer "knows". Publish tells a watching window about a change, from a
// thread of its own as the system's watch does.
class ListedDevices final : public DeviceSource {
  public:
    std::vector<DeviceRecord> devices;
    std::string problem;

    std::vector<DeviceRecord> EnumerateDevices(std::string& why) override;
    void Watch(ChangeHandler changed) override { handler = std::move(changed); }
    void StopWatching() override { handler = nullptr; }
    // As a source that has to be asked: the list as it is now comes over as a change.
    void LookAgain() override;

    void Publish();

  private:
    ChangeHandler handler;
};

// A robot that refuses: its stream cannot be opened.
class RefusingRobot final : public InProcessRobot {
  public:
    StreamResult OpenStream() override;
};

// A robot that keeps the connect attempt waiting until the test lets it refuse.
class StallingRobot final : public InProcessRobot {
  public:
    StreamResult OpenStream() override;
    void Release();
    [[nodiscard]] bool Entered();

  private:
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

// Times every event the window's thread handles: the longest is the longest time the thread
// could not turn to anything else (a repaint, a move, the user's input).
class TimedApplication final : public QApplication {
  public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override;
    void StartMeasuring();
    [[nodiscard]] std::chrono::milliseconds LongestEvent();

  private:
    int depth = 0;
    bool measuring = false;
    SteadyClock::duration longest{};
};

TimedApplication& Application();

// Measures how long the window's thread goes without handling events: a timer that should
// fire every millisecond records the longest gap between two of its ticks. On a busy machine
// this counts the time other programs held the processor, too.
class BlockWatch : public QObject {
  public:
    BlockWatch();
    void Start();
    [[nodiscard]] std::chrono::milliseconds Longest() const;

  private:
    QTimer timer;
    SteadyClock::time_point last;
    SteadyClock::duration longest{};
};

extern const QRegularExpression ANNOUNCED_PORT;
extern const QRegularExpression ANNOUNCED_HELP_PAGE;

// The log as the pane shows it, without the lines that name the port (the tests let the system
// choose one; the log tests look at those lines).
QString ShownLog(QtNorvaneWindow& window);
// Expected pane text from the program's own lines, which end in "\r\n".
QString Lines(const std::vector<std::string>& lines);
std::string ErrorText(int code);
bool PortAcceptsConnections(std::uint16_t port);

// One window as the program makes it, with the two devices A and B and, last, the robot given.
struct Harness {
    ListedDevices devices;
    QtNorvaneWindow window;
    std::unique_ptr<CNorvaneDlg> dlg;

    explicit Harness(InProcessRobot* robot, std::vector<std::string> fallbackDirs = {});
    Harness(std::vector<DeviceRecord> known, std::string problem, NorvaneDlgSettings settings = {});
    // The computer's own Bluetooth stack (a mock of it on a private bus) lists the devices.
    struct SystemBluetooth {};
    explicit Harness(SystemBluetooth);

    void Open(NorvaneDlgSettings settings);
    void OpenWith(NorvaneDlgSettings settings);

    QListWidget& List() { return *window.DeviceList(); }
    QPushButton& Button() { return *window.ConnectButton(); }

    void ClickItem(int row);
    void ClickEmptyPartOfList();
    void ConnectTo(int row);
    // Connects and waits for the outcome.
    void ConnectAndWait(int row);
    // Waits until no connect attempt runs and the window has handled what was posted to it so
    // far, so that what it shows is final.
    void WaitUntilIdle(std::chrono::milliseconds bound = std::chrono::seconds(5));
    [[nodiscard]] QStringList Names();
};

// A stand-in bluetoothd (fake_bluez.py with the given options) on a private system bus.
struct StandInBluetoothd {
    PrivateBus bus;
    ChildProcess fake;

    [[nodiscard]] bool Start(const QStringList& options);
};

// Runs the test classes in the application every window test needs.
template <typename... Tests>
int RunWindowTests(int argc, char** argv) {
    TimedApplication app(argc, argv);
    int failures = 0;
    const auto run = [&](auto&& test) { failures += QTest::qExec(&test, argc, argv); };
    (run(Tests{}), ...);
    return failures == 0 ? 0 : 1;
}
