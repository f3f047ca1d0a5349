// The main window, driven through its real Qt widgets on the offscreen platform, with a device
// list of our own and the virtual buggy (or a robot that refuses) behind the link.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "about_dlg.h"
#include "child_process.h"
#include "dbusmock_bluez.h"
#include "device_source.h"
#include "http_server.h"
#include "loopback_client.h"
#include "norvane_dlg.h"
#include "private_bus.h"
#include "project_template.h"
#include "qt_log_pane.h"
#include "qt_norvane_window.h"
#include "unique_fd.h"
#include "virtual_buggy.h"

namespace {

constexpr std::uint64_t ADDRESS_A = 0x001122334455;
constexpr std::uint64_t ADDRESS_B = 0x0A0B0C0D0E0F;
constexpr std::uint64_t FAKE_ROBOT = 0x001122334455;  // the stand-in bluetoothd's device

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The devices the computer "knows". Publish tells a watching window about a change, from a
// thread of its own as the system's watch does.
class ListedDevices final : public DeviceSource {
  public:
    std::vector<DeviceRecord> devices;
    std::string problem;

    std::vector<DeviceRecord> EnumerateDevices(std::string& why) override {
        why = problem;
        return devices;
    }
    void Watch(ChangeHandler changed) override { handler = std::move(changed); }
    void StopWatching() override { handler = nullptr; }

    void Publish() {
        DeviceListing listing{devices, problem};
        std::thread watchThread([this, listing] { handler(listing); });
        watchThread.join();
    }

  private:
    ChangeHandler handler;
};

// A robot that refuses: its stream cannot be opened.
class RefusingRobot final : public InProcessRobot {
  public:
    StreamResult OpenStream() override {
        StreamResult refused;
        refused.errorCode = ECONNREFUSED;
        return refused;
    }
};

// A robot that keeps the connect attempt waiting until the test lets it refuse.
class StallingRobot final : public InProcessRobot {
  public:
    StreamResult OpenStream() override {
        std::unique_lock guard(lock);
        entered = true;
        changed.notify_all();
        changed.wait_for(guard, 20s, [this] { return released; });
        StreamResult refused;
        refused.errorCode = ECONNREFUSED;
        return refused;
    }
    void Release() {
        std::scoped_lock guard(lock);
        released = true;
        changed.notify_all();
    }
    bool Entered() {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 5s, [this] { return entered; });
    }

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

    bool notify(QObject* receiver, QEvent* event) override {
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

    void StartMeasuring() {
        longest = {};
        measuring = true;
    }
    [[nodiscard]] std::chrono::milliseconds LongestEvent() {
        measuring = false;
        return std::chrono::ceil<std::chrono::milliseconds>(longest);
    }

  private:
    int depth = 0;
    bool measuring = false;
    SteadyClock::duration longest{};
};

TimedApplication& Application() {
    return *static_cast<TimedApplication*>(QCoreApplication::instance());
}

// Measures how long the window's thread goes without handling events: a timer that should
// fire every millisecond records the longest gap between two of its ticks. On a busy machine
// this counts the time other programs held the processor, too.
class BlockWatch : public QObject {
  public:
    BlockWatch() {
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            const SteadyClock::time_point now = SteadyClock::now();
            longest = std::max(longest, now - last);
            last = now;
        });
    }
    void Start() {
        longest = {};
        last = SteadyClock::now();
        timer.start();
    }
    [[nodiscard]] std::chrono::milliseconds Longest() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
    }

  private:
    QTimer timer;
    SteadyClock::time_point last;
    SteadyClock::duration longest{};
};

// Catches the file URLs that the window hands to the desktop.
class OpenedFiles : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> urls;

  public Q_SLOTS:
    void Open(const QUrl& url) { urls.append(url); }
};

const QRegularExpression ANNOUNCED_PORT(
    QStringLiteral("^The Scratch 2 editor reaches Norvane at http://127.0.0.1:([0-9]+)/\\n"),
    QRegularExpression::MultilineOption);

// The log as the pane shows it, without the line about the port (the tests let the system
// choose one; portZeroIsAnnounced looks at that line).
QString ShownLog(QtNorvaneWindow& window) {
    return window.LogPaneWidget()->toPlainText().remove(ANNOUNCED_PORT);
}

// Expected pane text from the program's own lines, which end in "\r\n".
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

// One window as the program makes it, with the two devices A and B and, last, the robot given.
struct Harness {
    ListedDevices devices;
    QtNorvaneWindow window;
    std::unique_ptr<CNorvaneDlg> dlg;

    explicit Harness(InProcessRobot* robot, std::vector<std::string> fallbackDirs = {}) {
        devices.devices = {{"A", ADDRESS_A}, {"B", ADDRESS_B}};
        NorvaneDlgSettings settings;
        settings.virtualBuggy = robot;
        settings.templateFallbackDirs = std::move(fallbackDirs);
        Open(std::move(settings));
    }
    Harness(std::vector<DeviceRecord> known, std::string problem,
            NorvaneDlgSettings settings = {}) {
        devices.devices = std::move(known);
        devices.problem = std::move(problem);
        Open(std::move(settings));
    }
    // The computer's own Bluetooth stack (a mock of it on a private bus) lists the devices.
    struct SystemBluetooth {};
    explicit Harness(SystemBluetooth) {
        NorvaneDlgSettings settings;
        settings.deviceSource = nullptr;
        OpenWith(std::move(settings));
    }

    void Open(NorvaneDlgSettings settings) {
        settings.deviceSource = &devices;
        OpenWith(std::move(settings));
    }
    void OpenWith(NorvaneDlgSettings settings) {
        // An ephemeral port for every bridge server the windows start.
        settings.port = "0";
        window.hasProgramFor = [](const QString&) { return true; };
        dlg = std::make_unique<CNorvaneDlg>(window, std::move(settings));
        QVERIFY(dlg->OnInitDialog());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    QListWidget& List() { return *window.DeviceList(); }
    QPushButton& Button() { return *window.ConnectButton(); }

    void ClickItem(int row) {
        QListWidgetItem* item = List().item(row);
        QTest::mouseClick(List().viewport(), Qt::LeftButton, {},
                          List().visualItemRect(item).center());
    }
    void ClickEmptyPartOfList() {
        const QRect inside = List().viewport()->rect();
        QTest::mouseClick(List().viewport(), Qt::LeftButton, {},
                          inside.bottomRight() - QPoint(5, 5));
    }
    void ConnectTo(int row) {
        ClickItem(row);
        QTest::mouseClick(&Button(), Qt::LeftButton);
    }
    // Connects and waits for the outcome.
    void ConnectAndWait(int row) {
        ConnectTo(row);
        WaitUntilIdle();
    }
    // Waits until no connect attempt runs and the window has handled what was posted to it so
    // far, so that what it shows is final.
    void WaitUntilIdle(std::chrono::milliseconds bound = 5s) {
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->Connecting(), static_cast<int>(bound.count()));
        QCoreApplication::processEvents();
    }
    [[nodiscard]] QStringList Names() {
        QStringList names;
        for (int i = 0; i < List().count(); ++i) names << List().item(i)->text();
        return names;
    }
};

// A stand-in bluetoothd (fake_bluez.py with the given options) on a private system bus.
struct StandInBluetoothd {
    PrivateBus bus;
    ChildProcess fake;

    [[nodiscard]] bool Start(const QStringList& options) {
        std::vector<std::string> argv{"/usr/bin/python3", FAKE_BLUEZ_SCRIPT};
        for (const QString& option : options) argv.push_back(option.toStdString());
        return bus.Start() && fake.Start(argv) && fake.WaitForLine("READY", 15s);
    }
};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void startUpListsDevicesAndServes_data() {
        QTest::addColumn<std::vector<DeviceRecord>>("known");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("log");

        QTest::newRow("two devices") << std::vector<DeviceRecord>{{"A", 1}, {"B", 2}} << QString()
                                     << Lines({"Found A\r\n", "Found B\r\n"});
        QTest::newRow("none known") << std::vector<DeviceRecord>{} << QString() << QString();
        QTest::newRow("no Bluetooth")
            << std::vector<DeviceRecord>{} << QStringLiteral("BlueZ is not running")
            << Lines({"Bluetooth is not available: BlueZ is not "
                      "running\r\n"});
    }
    void startUpListsDevicesAndServes() {
        QFETCH(std::vector<DeviceRecord>, known);
        QFETCH(QString, problem);
        QFETCH(QString, log);
        Harness h(known, problem.toStdString());

        QCOMPARE(ShownLog(h.window), log);
        QCOMPARE(h.List().count(), static_cast<int>(known.size()));
        for (int i = 0; i < h.List().count(); ++i) {
            QCOMPARE(h.List().item(i)->text().toStdString(),
                     known[static_cast<std::size_t>(i)].name);
            QVERIFY(!h.List().item(i)->icon().isNull());
        }
        QVERIFY(h.List().selectedItems().isEmpty());
        QCOMPARE(h.Button().text(), QStringLiteral("Connect"));
        QVERIFY(!h.Button().isEnabled());
        QCOMPARE(h.dlg->SelectedAddress(), std::uint64_t{0});
        // The bridge server answers the editor whether or not there is anything to connect.
        QVERIFY(h.dlg->BridgeServer().BoundPort() != 0);
        QVERIFY(PortAcceptsConnections(h.dlg->BridgeServer().BoundPort()));
    }

    void virtualBuggyIsListedLast() {
        VirtualBuggy buggy;
        Harness h(&buggy);
        QCOMPARE(ShownLog(h.window),
                 Lines({"Found A\r\n", "Found B\r\n", "Found Virtual buggy\r\n"}));
        QCOMPARE(h.List().count(), 3);
        QCOMPARE(h.List().item(2)->text(), QStringLiteral("Virtual buggy"));
    }

    void selectionSetsCaptionAndAddress() {
        Harness h(nullptr);
        h.ClickItem(0);
        QCOMPARE(h.Button().text(), QStringLiteral("Connect to A"));
        QVERIFY(h.Button().isEnabled());
        QCOMPARE(h.dlg->SelectedAddress(), ADDRESS_A);

        h.ClickItem(1);
        QCOMPARE(h.Button().text(), QStringLiteral("Connect to B"));
        QCOMPARE(h.dlg->SelectedAddress(), ADDRESS_B);
        QCOMPARE(h.List().selectedItems().size(), 1);

        h.ClickEmptyPartOfList();
        QCOMPARE(h.Button().text(), QStringLiteral("Connect"));
        QVERIFY(!h.Button().isEnabled());
        QCOMPARE(h.dlg->SelectedAddress(), std::uint64_t{0});

        // The caption takes the name the list holds, which follows a rename.
        h.ClickItem(1);
        h.devices.devices[1].name = "B renamed";
        h.devices.Publish();
        QTRY_COMPARE(h.Button().text(), QStringLiteral("Connect to B renamed"));
        QCOMPARE(h.List().item(1)->text(), QStringLiteral("B renamed"));
        QCOMPARE(h.dlg->SelectedAddress(), ADDRESS_B);
        QVERIFY(ShownLog(h.window) == Lines({"Found A\r\n", "Found B\r\n"}));
    }

    void connectAndDisconnect() {
        VirtualBuggy buggy;
        Harness h(&buggy);
        h.ConnectAndWait(2);
        QCOMPARE(h.Button().text(), QStringLiteral("Disconnect"));
        QVERIFY(h.Button().isEnabled());
        QVERIFY(!h.List().isEnabled());
        QVERIFY(h.dlg->RobotLink().StreamOpen());
        QCOMPARE(h.dlg->RobotLink().ReadSensors().apiVersion, std::uint8_t{3});

        QTest::mouseClick(&h.Button(), Qt::LeftButton);
        QCOMPARE(
            ShownLog(h.window),
            Lines({"Found A\r\n", "Found B\r\n", "Found Virtual buggy\r\n", "Connecting...\r\n",
                   "Connected! (try scratch)\r\n", "Disconnecting server...\r\n",
                   "Disconnecting Bluetooth...\r\n", "Disconnected\r\n", "Disconnected.\r\n"}));
        QCOMPARE(h.Button().text(), QStringLiteral("Connect to Virtual buggy"));
        QVERIFY(h.Button().isEnabled());
        QVERIFY(h.List().isEnabled());
        QCOMPARE(h.List().selectedItems().value(0), h.List().item(2));
        QVERIFY(!h.dlg->RobotLink().StreamOpen());

        // Connecting again works from the state a disconnect leaves.
        QTest::mouseClick(&h.Button(), Qt::LeftButton);
        QTRY_COMPARE(h.Button().text(), QStringLiteral("Disconnect"));
    }

    void connectAtStartActsAsTheUserWould() {
        VirtualBuggy buggy;
        Harness h(&buggy);
        QVERIFY(!h.dlg->ConnectAtStart(0x665544332211));
        QVERIFY(ShownLog(h.window).endsWith(QStringLiteral(
            "Cannot connect at start: 66:55:44:33:22:11 is not in the list of devices\n")));
        QCOMPARE(h.Button().text(), QStringLiteral("Connect"));

        QVERIFY(h.dlg->ConnectAtStart(CNorvaneDlg::VIRTUAL_BUGGY_ADDRESS));
        QCOMPARE(h.List().selectedItems().value(0), h.List().item(2));
        QTRY_COMPARE(h.Button().text(), QStringLiteral("Disconnect"));
        QVERIFY(ShownLog(h.window).endsWith(
            QStringLiteral("Connecting...\nConnected! (try scratch)\n")));
    }

    void failedConnectionKeepsSelection() {
        RefusingRobot robot;
        Harness h(&robot);
        h.ConnectAndWait(2);
        QCOMPARE(ShownLog(h.window),
                 Lines({"Found A\r\n", "Found B\r\n", "Found Virtual buggy\r\n",
                        "Connecting...\r\n", ErrorText(ECONNREFUSED), "Failed to connect\r\n"}));
        QCOMPARE(h.Button().text(), QStringLiteral("Connect to Virtual buggy"));
        QVERIFY(h.Button().isEnabled());
        QVERIFY(h.List().isEnabled());
        QVERIFY(!h.dlg->RobotLink().StreamOpen());
    }

    void connectRunsOffTheWindowThread() {
        StallingRobot robot;
        Harness h(&robot);
        h.ConnectTo(2);
        // Nothing can be clicked while the attempt runs, but the window goes on working.
        QVERIFY(!h.Button().isEnabled());
        QVERIFY(!h.List().isEnabled());
        QVERIFY(robot.Entered());
        QTRY_VERIFY(ShownLog(h.window).endsWith(QStringLiteral("Connecting...\n")));
        bool timerRan = false;
        QTimer::singleShot(10, &h.window, [&timerRan] { timerRan = true; });
        QTRY_VERIFY(timerRan);
        h.ClickItem(0);  // the disabled list ignores the click
        QCOMPARE(h.dlg->SelectedAddress(), CNorvaneDlg::VIRTUAL_BUGGY_ADDRESS);
        QVERIFY(h.dlg->Connecting());

        robot.Release();
        h.WaitUntilIdle();
        QVERIFY(ShownLog(h.window).endsWith(
            Lines({"Connecting...\r\n", ErrorText(ECONNREFUSED), "Failed to connect\r\n"})));
        QCOMPARE(h.Button().text(), QStringLiteral("Connect to Virtual buggy"));
        QVERIFY(h.Button().isEnabled());
        QVERIFY(h.List().isEnabled());
    }

    void linkErrorDropsTheLinkOnce() {
        VirtualBuggy buggy;
        Harness h(&buggy);
        h.ConnectAndWait(2);
        const QString connected = ShownLog(h.window);

        // Two notices of one failure, from another thread, as the receive thread sends them.
        std::thread receiveThread([&h] {
            h.window.PostLinkError(ECONNRESET);
            h.window.PostLinkError(ECONNRESET);
        });
        receiveThread.join();
        QTRY_COMPARE(ShownLog(h.window),
                     connected + Lines({ErrorText(ECONNRESET), "Disconnected\r\n"}));
        h.WaitUntilIdle();
        QCOMPARE(ShownLog(h.window),
                 connected + Lines({ErrorText(ECONNRESET), "Disconnected\r\n"}));

        QCOMPARE(h.Button().text(), QStringLiteral("Connect to Virtual buggy"));
        QVERIFY(h.Button().isEnabled());
        QVERIFY(h.List().isEnabled());
        QVERIFY(!h.dlg->RobotLink().StreamOpen());
    }

    void robotSwitchedOffIsNoticed() {
        VirtualBuggy buggy;
        Harness h(&buggy);
        h.ConnectAndWait(2);
        buggy.CloseStreams();
        // The link tells the window through its own thread; the window drops the link.
        QTRY_VERIFY(ShownLog(h.window).endsWith(QStringLiteral("Disconnected\n")));
        QTRY_COMPARE(h.Button().text(), QStringLiteral("Connect to Virtual buggy"));
        QVERIFY(h.List().isEnabled());
        QVERIFY(!h.dlg->RobotLink().StreamOpen());
    }

    void keyboardEnterConnectsAndEscapeCloses() {
        VirtualBuggy buggy;
        Harness h(&buggy);
        h.List().setFocus();
        QTest::keyClick(&h.List(), Qt::Key_End);  // the last device: the buggy
        QCOMPARE(h.Button().text(), QStringLiteral("Connect to Virtual buggy"));
        QTest::keyClick(&h.List(), Qt::Key_Return);
        QTRY_COMPARE(h.Button().text(), QStringLiteral("Disconnect"));

        QSignalSpy finished(&h.window, &QDialog::finished);
        QTest::keyClick(&h.window, Qt::Key_Escape);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!h.window.isVisible());
        QVERIFY(!h.dlg->RobotLink().StreamOpen());
    }

    void focusStartsInTheDeviceList() {
        Harness h(nullptr);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(&h.List()));
        // Tab order: connect button, device list, launch button; the log pane is skipped.
        QCOMPARE(h.window.ConnectButton()->nextInFocusChain(), static_cast<QWidget*>(&h.List()));
        h.Button().setEnabled(true);
        h.window.ConnectButton()->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(&h.List()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(h.window.LaunchButton()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(h.window.ConnectButton()));
    }

    void windowShape() {
        Harness h({{"A", ADDRESS_A}, {"Buggy in the classroom by the window", ADDRESS_B}}, "");
        QWidget& w = h.window;
        QCOMPARE(w.windowTitle(), QStringLiteral("Norvane"));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!w.windowIcon().isNull());
        QVERIFY(h.Button().isDefault());
        QCOMPARE(h.window.LaunchButton()->text(), QStringLiteral("Launch Scratch"));
        QCOMPARE(h.List().viewMode(), QListView::IconMode);
        QVERIFY(h.window.LogPaneWidget()->isReadOnly());

        // The devices stand side by side, each with its image drawn whole at the list's icon
        // size (no blurred enlargement of a smaller picture), and a long name stays inside its
        // own cell instead of running into its neighbour.
        const QRect first = h.List().visualItemRect(h.List().item(0));
        const QRect second = h.List().visualItemRect(h.List().item(1));
        QCOMPARE(first.top(), second.top());
        QVERIFY(first.right() < second.left());
        QVERIFY(h.List().viewport()->rect().contains(second));
        for (const QRect& cell : {first, second}) {
            QVERIFY(cell.width() >= h.List().iconSize().width());
            QVERIFY(cell.height() > h.List().iconSize().height());
        }
        QCOMPARE(h.List().item(0)->icon().actualSize(h.List().iconSize()), h.List().iconSize());

        // Every control inside the window, none overlapping another; the list left of the log,
        // the two buttons under the list.
        const QRect client = w.rect();
        const QList<QWidget*> controls = {&h.Button(), &h.List(), h.window.LogPaneWidget(),
                                          h.window.LaunchButton()};
        for (QWidget* control : controls) {
            QVERIFY(client.contains(control->geometry()));
            for (QWidget* other : controls) {
                if (other != control) QVERIFY(!control->geometry().intersects(other->geometry()));
            }
        }
        QVERIFY(h.List().geometry().right() < h.window.LogPaneWidget()->geometry().left());
        QVERIFY(h.List().geometry().bottom() < h.Button().geometry().top());
        QVERIFY(h.Button().geometry().bottom() < h.window.LaunchButton()->geometry().top());
        QCOMPARE(h.Button().width(), h.window.LaunchButton()->width());
    }

    void aboutBoxFromTheWindowMenu() {
        Harness h(nullptr);
        QAction* about = nullptr;
        for (QAction* action : h.window.actions()) {
            if (action->text() == QStringLiteral("&About Norvane...")) about = action;
        }
        QVERIFY(about != nullptr);
        QCOMPARE(h.window.contextMenuPolicy(), Qt::ActionsContextMenu);

        QStringList seen;
        bool mainWindowBlocked = false;
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            seen << box->windowTitle();
            for (QLabel* label : box->findChildren<QLabel*>()) {
                if (label->pixmap().isNull()) {
                    seen << label->text();
                } else {
                    seen << QStringLiteral("<icon>");
                }
            }
            mainWindowBlocked =
                !h.window.isEnabled() || QApplication::activeModalWidget() != &h.window;
            QTest::mouseClick(box->OkButton(), Qt::LeftButton);
        });
        about->trigger();  // returns once OK has closed the box

        QCOMPARE(seen, QStringList({"About Norvane", "<icon>", "Norvane, Version " NORVANE_VERSION,
                                    "Copyright (C) 2026"}));
        QVERIFY(mainWindowBlocked);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(ShownLog(h.window), Lines({"Found A\r\n", "Found B\r\n"}));
    }

    void launchOpensTheTemplate_data() {
        QTest::addColumn<bool>("inWorkingDir");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("programKnown");
        QTest::addColumn<QString>("opened");  // "", "working" or "installed"
        QTest::addColumn<QString>("told");    // the line logged, if any
        const QString missing = QStringLiteral(
            "The project template \"Zembrolitavance Template.sb2\" was not found. Norvane "
            "looked in the folder Norvane was started in, ");
        QTest::newRow("neither") << false << false << true << QString() << missing;
        QTest::newRow("working directory")
            << true << false << true << QStringLiteral("working") << QString();
        QTest::newRow("installed copy")
            << false << true << true << QStringLiteral("installed") << QString();
        QTest::newRow("working directory wins")
            << true << true << true << QStringLiteral("working") << QString();
        QTest::newRow("no program for .sb2")
            << true << false << false << QString()
            << QStringLiteral(
                   "No program on this computer opens Scratch 2 projects (.sb2). "
                   "Install the Scratch 2 offline editor, then try again.\n");
    }
    void launchOpensTheTemplate() {
        QFETCH(bool, inWorkingDir);
        QFETCH(bool, installed);
        QFETCH(bool, programKnown);
        QFETCH(QString, opened);
        QFETCH(QString, told);

        QTemporaryDir working;
        QTemporaryDir installDir;
        const auto place = [](const QTemporaryDir& dir) {
            QFile file(dir.filePath(QString::fromLatin1(TEMPLATE_FILE_NAME)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        };
        if (inWorkingDir) place(working);
        if (installed) place(installDir);
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(working.path()));

        OpenedFiles files;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &files, "Open");
        {
            Harness h(nullptr, {installDir.path().toStdString()});
            h.window.hasProgramFor = [programKnown](const QString&) { return programKnown; };
            QTest::mouseClick(h.window.LaunchButton(), Qt::LeftButton);
            const QString after =
                ShownLog(h.window).mid(Lines({"Found A\r\n", "Found B\r\n"}).size());
            if (told.isEmpty()) {
                QCOMPARE(after, QString());
            } else {
                QVERIFY2(after.startsWith(told), qPrintable(after));
                // One line, naming every place looked at.
                QCOMPARE(after.count(QLatin1Char('\n')), 1);
                if (!inWorkingDir) QVERIFY(after.contains(installDir.path()));
            }
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QVERIFY(QDir::setCurrent(previous));

        if (opened.isEmpty()) {
            QVERIFY(files.urls.isEmpty());
            return;
        }
        const QTemporaryDir& expectedDir =
            opened == QStringLiteral("working") ? working : installDir;
        QCOMPARE(files.urls, QList<QUrl>{QUrl::fromLocalFile(
                                 expectedDir.filePath(QString::fromLatin1(TEMPLATE_FILE_NAME)))});
    }

    // The bridge's thread hands its line over; the log is written on the window's thread.
    void silentEditorsMotorStopIsLogged() {
        VirtualBuggy buggy;
        Harness h(&buggy);
        h.ConnectAndWait(2);
        LoopbackClient editor;
        QVERIFY(editor.Connect(h.dlg->BridgeServer().BoundPort()));
        QVERIFY(editor.Send(Get("/SetMotors/50/50")));
        QVERIFY(editor.ReadAnswer().has_value());
        const QString line = QString::fromLatin1(HTTPServer::EDITOR_SILENT_LINE.data(),
                                                 HTTPServer::EDITOR_SILENT_LINE.size())
                                 .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QTRY_VERIFY_WITH_TIMEOUT(ShownLog(h.window).endsWith(line), 8000);
    }

    void callsRunOnTheWindowThreadAndNotAfterTheWindow() {
        QtNorvaneWindow window;
        QThread* ranOn = nullptr;
        std::thread([&] {
            window.RunOnWindowThread([&] { ranOn = QThread::currentThread(); });
        }).join();
        QTRY_VERIFY(ranOn != nullptr);
        QCOMPARE(ranOn, window.thread());

        bool ran = false;
        auto doomed = std::make_unique<QtNorvaneWindow>();
        doomed->RunOnWindowThread([&] { ran = true; });
        doomed.reset();
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }

    void closingWhileConnectedDisconnectsThenStopsServer() {
        VirtualBuggy buggy;
        auto h = std::make_unique<Harness>(&buggy);
        h->ConnectAndWait(2);
        const std::uint16_t port = h->dlg->BridgeServer().BoundPort();
        const QString connected = ShownLog(h->window);

        h->window.close();  // the close box
        QVERIFY(!h->window.isVisible());
        QCOMPARE(ShownLog(h->window),
                 connected + Lines({"Disconnecting Bluetooth...\r\n", "Disconnected\r\n"}));
        QVERIFY(!h->dlg->RobotLink().StreamOpen());
        // Still serving until the window object goes, then no more.
        QVERIFY(PortAcceptsConnections(port));
        h->dlg.reset();
        QVERIFY(!PortAcceptsConnections(port));
    }

    void closingWithoutARobotLogsNothing() {
        Harness h(nullptr);
        h.ClickItem(0);
        const QString before = ShownLog(h.window);
        h.window.close();
        QCOMPARE(ShownLog(h.window), before);
    }

    void portZeroIsAnnounced() {
        Harness h(nullptr);
        const QRegularExpressionMatch announced =
            ANNOUNCED_PORT.match(h.window.LogPaneWidget()->toPlainText());
        QVERIFY(announced.hasMatch());
        QCOMPARE(announced.captured(1).toUShort(), h.dlg->BridgeServer().BoundPort());
    }

    void listFollowsTheComputersDevices() {
        VirtualBuggy buggy;
        Harness h(&buggy);
        h.ClickItem(0);

        // Paired meanwhile: added at the end with its line. Renamed: the label follows.
        h.devices.devices.push_back({"C", 0x0C0C0C0C0C0C});
        h.devices.devices[1].name = "B2";
        h.devices.Publish();
        QTRY_COMPARE(h.Names(), QStringList({"A", "B2", "Virtual buggy", "C"}));
        QCOMPARE(h.Button().text(), QStringLiteral("Connect to A"));

        // Forgotten: it goes, and with it the selection it held.
        h.devices.devices.erase(h.devices.devices.begin());
        h.devices.Publish();
        QTRY_COMPARE(h.Names(), QStringList({"B2", "Virtual buggy", "C"}));
        QCOMPARE(h.Button().text(), QStringLiteral("Connect"));
        QVERIFY(!h.Button().isEnabled());
        QCOMPARE(h.dlg->SelectedAddress(), std::uint64_t{0});

        // Bluetooth switched off, and a second notice of the same: one line; the virtual buggy,
        // which is no Bluetooth device, stays.
        const std::vector<DeviceRecord> known = h.devices.devices;
        h.devices.devices.clear();
        h.devices.problem = "this computer has no Bluetooth adapter";
        h.devices.Publish();
        h.devices.Publish();
        QTRY_COMPARE(h.Names(), QStringList({"Virtual buggy"}));
        h.WaitUntilIdle();
        // Switched on again: the devices are back.
        h.devices.devices = known;
        h.devices.problem.clear();
        h.devices.Publish();
        QTRY_COMPARE(h.Names(), QStringList({"Virtual buggy", "B2", "C"}));
        QCOMPARE(ShownLog(h.window),
                 Lines({"Found A\r\n", "Found B\r\n", "Found Virtual buggy\r\n", "Found C\r\n",
                        "Bluetooth is not available: this computer has no Bluetooth adapter\r\n",
                        "Found B2\r\n", "Found C\r\n"}));
    }

    void robotInUseStaysListedUntilItIsLetGo() {
        StandInBluetoothd bluez;
        QVERIFY(bluez.Start({"--mode", "hang"}));

        NorvaneDlgSettings settings;
        settings.connectDeadline = 1s;
        Harness h({{"Fake robot", FAKE_ROBOT}, {"B", ADDRESS_B}}, "", std::move(settings));
        h.ConnectTo(0);
        QVERIFY(bluez.fake.WaitForLine("CONNECT", 10s));
        // Forgotten while it is being connected: it stays until the attempt is over.
        h.devices.devices = {{"B", ADDRESS_B}, {"D", 0x0D0D0D0D0D0D}};
        h.devices.Publish();
        QTRY_COMPARE(h.Names(), QStringList({"Fake robot", "B", "D"}));
        h.WaitUntilIdle();
        QCOMPARE(h.Names(), QStringList({"B", "D"}));
        QCOMPARE(h.Button().text(), QStringLiteral("Connect"));
        QVERIFY(!h.Button().isEnabled());
    }

    // A robot whose Bluetooth connect never answers, behind a stand-in bluetoothd: the window's
    // thread is never held, and the attempt ends at its deadline counted from the click.
    void silentRobotFailsAtTheDeadlineWithoutHoldingTheWindow_data() {
        QTest::addColumn<QStringList>("fakeMode");
        QTest::newRow("ConnectProfile hangs") << QStringList{"--mode", "hang"};
        QTest::newRow("BlueZ stops answering") << QStringList{"--stall-object-manager"};
    }
    void silentRobotFailsAtTheDeadlineWithoutHoldingTheWindow() {
        QFETCH(QStringList, fakeMode);
        StandInBluetoothd bluez;
        QVERIFY(bluez.Start(fakeMode));

        NorvaneDlgSettings settings;
        settings.connectDeadline = 2s;
        Harness h({{"Fake robot", FAKE_ROBOT}}, "", std::move(settings));
        BlockWatch watch;
        const SteadyClock::time_point clicked = SteadyClock::now();
        Application().StartMeasuring();
        h.ConnectTo(0);
        watch.Start();
        h.WaitUntilIdle(10s);
        const auto took = SteadyClock::now() - clicked;
        const std::chrono::milliseconds longestEvent = Application().LongestEvent();
        qInfo(
            "attempt ended after %lld ms; longest event on the window's thread %lld ms; "
            "longest gap between 1 ms timer ticks %lld ms",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
            static_cast<long long>(longestEvent.count()),
            static_cast<long long>(watch.Longest().count()));
        QVERIFY(ShownLog(h.window).endsWith(QStringLiteral("Failed to connect\n")));
        QVERIFY(took >= 2s);
        QVERIFY(took < 3500ms);
        // Generous against a loaded machine; the figures themselves are printed above.
        QVERIFY(longestEvent < 250ms);
        QVERIFY(watch.Longest() < 1s);
    }

    void closingDuringAnAttemptEndsItPromptly() {
        StandInBluetoothd bluez;
        QVERIFY(bluez.Start({"--mode", "hang"}));

        Harness h({{"Fake robot", FAKE_ROBOT}}, "");
        h.ConnectTo(0);
        QVERIFY(bluez.fake.WaitForLine("CONNECT", 10s));
        const SteadyClock::time_point closing = SteadyClock::now();
        h.window.close();
        const auto took = SteadyClock::now() - closing;
        QVERIFY(!h.window.isVisible());
        QVERIFY(!h.dlg->Connecting());
        QVERIFY(took < 1s);
        QVERIFY(!h.dlg->RobotLink().StreamOpen());
        QVERIFY(ShownLog(h.window).endsWith(QStringLiteral("Failed to connect\n")));
        // BlueZ is told to give the attempt up.
        QVERIFY(bluez.fake.WaitForLine("UNREGISTERED", 5s));
    }

    // python3-dbusmock's BlueZ: devices paired, renamed and forgotten, and the adapter removed,
    // while the window runs.
    void liveListFromBlueZ() {
        DbusmockBlueZ bluez;
        QCOMPARE(QString::fromStdString(bluez.Start()), QString());
        QCOMPARE(QString::fromStdString(bluez.AddAdapter("hci0")), QString());
        QCOMPARE(QString::fromStdString(bluez.AddDevice("hci0", "12:34:56:78:9A:BC", "Buggy 7",
                                                        DbusmockBlueZ::Known::Paired)),
                 QString());

        Harness h(Harness::SystemBluetooth{});
        QCOMPARE(h.Names(), QStringList({"Buggy 7"}));

        QCOMPARE(QString::fromStdString(bluez.AddDevice("hci0", "00:11:22:33:44:55", "Buggy 12",
                                                        DbusmockBlueZ::Known::Paired)),
                 QString());
        QTRY_COMPARE(h.Names(), QStringList({"Buggy 7", "Buggy 12"}));
        QCOMPARE(QString::fromStdString(
                     bluez.RenameDevice("hci0", "12:34:56:78:9A:BC", "Classroom buggy")),
                 QString());
        QTRY_COMPARE(h.Names(), QStringList({"Classroom buggy", "Buggy 12"}));
        QCOMPARE(QString::fromStdString(bluez.RemoveDevice("hci0", "00:11:22:33:44:55")),
                 QString());
        QTRY_COMPARE(h.Names(), QStringList({"Classroom buggy"}));
        QCOMPARE(QString::fromStdString(bluez.RemoveAdapter("hci0")), QString());
        QTRY_COMPARE(h.Names(), QStringList());
        QTRY_VERIFY(ShownLog(h.window).endsWith(QStringLiteral(
            "Bluetooth is not available: this computer has no Bluetooth adapter\n")));
        QCOMPARE(ShownLog(h.window), Lines({"Found Buggy 7\r\n", "Found Buggy 12\r\n",
                                            "Bluetooth is not available: this computer has no "
                                            "Bluetooth adapter\r\n"}));
    }
};

// The log pane on its own: what it shows for the texts it is given.
class LogPaneTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void showsLineEndsAsBreaks_data() {
        QTest::addColumn<QStringList>("appends");
        QTest::addColumn<QString>("shown");
        QTest::newRow("two lines") << QStringList{"one\r\n", "two\r\n"} << "one\ntwo\n";
        QTest::newRow("continued line")
            << QStringList{"Connect", "ing...\r\n"} << "Connecting...\n";
        QTest::newRow("CR LF split across appends") << QStringList{"one\r", "\ntwo"} << "one\ntwo";
        QTest::newRow("bare LF and bare CR") << QStringList{"a\nb\rc"} << "a\nb\nc";
        QTest::newRow("empty text") << QStringList{"one\r\n", ""} << "one\n";
        QTest::newRow("UTF-8") << QStringList{"Found Bügg\xC3\xBF\r\n"}
                               << QString::fromUtf8("Found Bügg\xC3\xBF\n");
    }
    void showsLineEndsAsBreaks() {
        QFETCH(QStringList, appends);
        QFETCH(QString, shown);
        QtLogPane pane;
        for (const QString& text : appends) pane.ShowAppendedText(text.toStdString());
        QCOMPARE(pane.toPlainText(), shown);
    }

    void keepsEverythingAndShowsTheEnd() {
        QtLogPane pane;
        pane.resize(200, 120);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        for (int i = 0; i < 500; ++i) {
            pane.ShowAppendedText("line " + std::to_string(i) + "\r\n");
            QScrollBar* bar = pane.verticalScrollBar();
            QCOMPARE(bar->value(), bar->maximum());
        }
        QVERIFY(pane.verticalScrollBar()->maximum() > 0);
        QCOMPARE(pane.document()->blockCount(), 501);  // 500 lines and the empty last one
        QVERIFY(pane.toPlainText().startsWith(QStringLiteral("line 0\nline 1\n")));

        // The user can select and copy, not change the text.
        QVERIFY(pane.isReadOnly());
        QVERIFY(pane.textInteractionFlags() & Qt::TextSelectableByMouse);
        pane.selectAll();
        pane.copy();
        QCOMPARE(QApplication::clipboard()->text(), pane.toPlainText());
        pane.setFocus();
        QTest::keyClicks(&pane, "typed");
        QVERIFY(!pane.toPlainText().contains(QStringLiteral("typed")));
    }

    void appendKeepsTheUsersSelection() {
        QtLogPane pane;
        pane.ShowAppendedText("Connecting...\r\nThe robot did not answer.\r\n");
        QTextCursor selection(pane.document());
        selection.setPosition(14);
        selection.setPosition(23, QTextCursor::KeepAnchor);
        pane.setTextCursor(selection);
        QCOMPARE(pane.textCursor().selectedText(), QStringLiteral("The robot"));

        pane.ShowAppendedText("Failed to connect\r\n");
        QCOMPARE(pane.textCursor().selectedText(), QStringLiteral("The robot"));
        QVERIFY(pane.toPlainText().endsWith(QStringLiteral("Failed to connect\n")));
    }
};

int main(int argc, char** argv) {
    TimedApplication app(argc, argv);
    int failures = 0;
    {
        WindowTest windowTest;
        failures += QTest::qExec(&windowTest, argc, argv);
    }
    {
        LogPaneTest logPaneTest;
        failures += QTest::qExec(&logPaneTest, argc, argv);
    }
    return failures == 0 ? 0 : 1;
}

#include "window_test.moc"
