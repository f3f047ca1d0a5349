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

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "about_dlg.h"
#include "device_source.h"
#include "http_server.h"
#include "loopback_client.h"
#include "norvane_dlg.h"
#include "project_template.h"
#include "qt_log_pane.h"
#include "qt_norvane_window.h"
#include "unique_fd.h"
#include "virtual_buggy.h"

namespace {

constexpr std::uint64_t ADDRESS_A = 0x001122334455;
constexpr std::uint64_t ADDRESS_B = 0x0A0B0C0D0E0F;

// The devices the computer "knows"; names can be changed to model a device that is forgotten.
class ListedDevices final : public DeviceSource {
  public:
    std::vector<DeviceRecord> devices;
    std::string problem;

    std::vector<DeviceRecord> EnumerateDevices(std::string& why) override {
        why = problem;
        return devices;
    }
    std::string DeviceNameByAddress(std::uint64_t address) override {
        for (const DeviceRecord& device : devices) {
            if (device.address == address) return device.name;
        }
        return {};
    }
};

// A robot that never answers: its stream cannot be opened. Records what the window looked
// like while the attempt was under way.
class RefusingRobot final : public InProcessRobot {
  public:
    QtNorvaneWindow* window = nullptr;
    std::optional<bool> buttonEnabledDuringAttempt;
    std::optional<bool> listEnabledDuringAttempt;

    StreamResult OpenStream() override {
        buttonEnabledDuringAttempt = window->ConnectButton()->isEnabled();
        listEnabledDuringAttempt = window->DeviceList()->isEnabled();
        StreamResult refused;
        refused.errorCode = ECONNREFUSED;
        return refused;
    }
};

// Catches the file URLs that the window hands to the desktop.
class OpenedFiles : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> urls;

  public Q_SLOTS:
    void Open(const QUrl& url) { urls.append(url); }
};

// The log as the pane shows it.
QString ShownLog(QtNorvaneWindow& window) {
    return window.LogPaneWidget()->toPlainText();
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
        Open(robot, std::move(fallbackDirs));
    }
    Harness(std::vector<DeviceRecord> known, std::string problem) {
        devices.devices = std::move(known);
        devices.problem = std::move(problem);
        Open(nullptr, {});
    }

    void Open(InProcessRobot* robot, std::vector<std::string> fallbackDirs) {
        NorvaneDlgSettings settings;
        settings.virtualBuggy = robot;
        settings.deviceSource = &devices;
        settings.templateFallbackDirs = std::move(fallbackDirs);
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
};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() {
        // An ephemeral port for every bridge server the windows start.
        std::strcpy(portText, "0");
    }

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

        // A device the system has forgotten since start-up keeps its entry, without a name.
        h.devices.devices.pop_back();
        h.ClickItem(1);
        QCOMPARE(h.Button().text(), QStringLiteral("Connect to "));
        QCOMPARE(h.dlg->SelectedAddress(), ADDRESS_B);
        QVERIFY(ShownLog(h.window) == Lines({"Found A\r\n", "Found B\r\n"}));
    }

    void connectAndDisconnect() {
        VirtualBuggy buggy;
        Harness h(&buggy);
        h.ConnectTo(2);
        QCOMPARE(h.Button().text(), QStringLiteral("Disconnect"));
        QVERIFY(h.Button().isEnabled());
        QVERIFY(!h.List().isEnabled());
        QVERIFY(h.dlg->RobotLink().socketHandle.load() != INVALID_SOCKET_HANDLE);
        QCOMPARE(h.dlg->RobotLink().apiVersion.load(), std::uint8_t{3});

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
        QCOMPARE(h.dlg->RobotLink().socketHandle.load(), INVALID_SOCKET_HANDLE);

        // Connecting again works from the state a disconnect leaves.
        QTest::mouseClick(&h.Button(), Qt::LeftButton);
        QCOMPARE(h.Button().text(), QStringLiteral("Disconnect"));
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
        QCOMPARE(h.Button().text(), QStringLiteral("Disconnect"));
        QVERIFY(ShownLog(h.window).endsWith(
            QStringLiteral("Connecting...\nConnected! (try scratch)\n")));
    }

    void failedConnectionKeepsSelection() {
        RefusingRobot robot;
        Harness h(&robot);
        robot.window = &h.window;
        h.ConnectTo(2);

        // Nothing can be clicked while the attempt holds the window.
        QCOMPARE(robot.buttonEnabledDuringAttempt, std::optional<bool>(false));
        QCOMPARE(robot.listEnabledDuringAttempt, std::optional<bool>(false));
        QCOMPARE(ShownLog(h.window),
                 Lines({"Found A\r\n", "Found B\r\n", "Found Virtual buggy\r\n",
                        "Connecting...\r\n", ErrorText(ECONNREFUSED), "Failed to connect\r\n"}));
        QCOMPARE(h.Button().text(), QStringLiteral("Connect to Virtual buggy"));
        QVERIFY(h.Button().isEnabled());
        QVERIFY(h.List().isEnabled());
        QCOMPARE(h.dlg->RobotLink().socketHandle.load(), INVALID_SOCKET_HANDLE);
    }

    void linkErrorDropsTheLinkOnce() {
        VirtualBuggy buggy;
        Harness h(&buggy);
        h.ConnectTo(2);
        const QString connected = ShownLog(h.window);

        // Two notices of one failure, from another thread, as the receive thread sends them.
        std::thread receiveThread([&h] {
            h.window.PostLinkError(ECONNRESET);
            h.window.PostLinkError(ECONNRESET);
        });
        receiveThread.join();
        QTRY_COMPARE(ShownLog(h.window),
                     connected + Lines({ErrorText(ECONNRESET), "Disconnected\r\n"}));
        QCoreApplication::processEvents();
        QCOMPARE(ShownLog(h.window),
                 connected + Lines({ErrorText(ECONNRESET), "Disconnected\r\n"}));

        QCOMPARE(h.Button().text(), QStringLiteral("Connect to Virtual buggy"));
        QVERIFY(h.Button().isEnabled());
        QVERIFY(h.List().isEnabled());
        QCOMPARE(h.dlg->RobotLink().socketHandle.load(), INVALID_SOCKET_HANDLE);
    }

    void robotSwitchedOffIsNoticed() {
        VirtualBuggy buggy;
        Harness h(&buggy);
        h.ConnectTo(2);
        buggy.CloseStreams();
        // The link tells the window through its own thread; the window drops the link.
        QTRY_VERIFY(ShownLog(h.window).endsWith(QStringLiteral("Disconnected\n")));
        QTRY_COMPARE(h.Button().text(), QStringLiteral("Connect to Virtual buggy"));
        QVERIFY(h.List().isEnabled());
        QCOMPARE(h.dlg->RobotLink().socketHandle.load(), INVALID_SOCKET_HANDLE);
    }

    void keyboardEnterConnectsAndEscapeCloses() {
        VirtualBuggy buggy;
        Harness h(&buggy);
        h.List().setFocus();
        QTest::keyClick(&h.List(), Qt::Key_End);  // the last device: the buggy
        QCOMPARE(h.Button().text(), QStringLiteral("Connect to Virtual buggy"));
        QTest::keyClick(&h.List(), Qt::Key_Return);
        QCOMPARE(h.Button().text(), QStringLiteral("Disconnect"));

        QSignalSpy finished(&h.window, &QDialog::finished);
        QTest::keyClick(&h.window, Qt::Key_Escape);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!h.window.isVisible());
        QCOMPARE(h.dlg->RobotLink().socketHandle.load(), INVALID_SOCKET_HANDLE);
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
        Harness h(nullptr);
        QWidget& w = h.window;
        QCOMPARE(w.windowTitle(), QStringLiteral("Norvane"));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!w.windowIcon().isNull());
        QVERIFY(h.Button().isDefault());
        QCOMPARE(h.window.LaunchButton()->text(), QStringLiteral("Launch Scratch"));
        QCOMPARE(h.List().viewMode(), QListView::IconMode);
        QCOMPARE(h.List().gridSize(), QSize(85, 85));
        QCOMPARE(h.List().iconSize(), QSize(32, 32));
        QVERIFY(h.window.LogPaneWidget()->isReadOnly());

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

        QCOMPARE(seen, QStringList({"About Norvane", "<icon>", "Norvane, Version 1.0",
                                    "Copyright (C) 2026"}));
        QVERIFY(mainWindowBlocked);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(ShownLog(h.window), Lines({"Found A\r\n", "Found B\r\n"}));
    }

    void launchOpensTheTemplate_data() {
        QTest::addColumn<bool>("inWorkingDir");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("opened");  // "", "working" or "installed"
        QTest::newRow("neither") << false << false << QString();
        QTest::newRow("working directory") << true << false << QStringLiteral("working");
        QTest::newRow("installed copy") << false << true << QStringLiteral("installed");
        QTest::newRow("working directory wins") << true << true << QStringLiteral("working");
    }
    void launchOpensTheTemplate() {
        QFETCH(bool, inWorkingDir);
        QFETCH(bool, installed);
        QFETCH(QString, opened);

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
            QTest::mouseClick(h.window.LaunchButton(), Qt::LeftButton);
            QVERIFY(ShownLog(h.window) == Lines({"Found A\r\n", "Found B\r\n"}));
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
        h.ConnectTo(2);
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
        h->ConnectTo(2);
        const std::uint16_t port = h->dlg->BridgeServer().BoundPort();
        const QString connected = ShownLog(h->window);

        h->window.close();  // the close box
        QVERIFY(!h->window.isVisible());
        QCOMPARE(ShownLog(h->window),
                 connected + Lines({"Disconnecting Bluetooth...\r\n", "Disconnected\r\n"}));
        QCOMPARE(h->dlg->RobotLink().socketHandle.load(), INVALID_SOCKET_HANDLE);
        // Still serving until the window object goes, then no more.
        QVERIFY(PortAcceptsConnections(port));
        h->dlg.reset();
        QVERIFY(!PortAcceptsConnections(port));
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
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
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
