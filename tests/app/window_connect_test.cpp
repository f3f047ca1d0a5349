// Connecting and disconnecting the robot from the main window: the attempt off the window's
// thread, its outcome, and a link that fails while connected.

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "virtual_buggy.h"
#include "window_test_support.h"

using namespace std::chrono_literals;

class ConnectTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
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
            h.dlg->Robot().PostLinkError(ECONNRESET);
            h.dlg->Robot().PostLinkError(ECONNRESET);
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

    // The receive thread hands the notice to the window's thread, which logs it; the link
    // stands. A stray byte more on the same connection is dropped as quietly.
    void bytesTheRobotSendsThatAreNoMessageAreToldOnce() {
        VirtualBuggy buggy;
        Harness h(&buggy);
        h.ConnectAndWait(2);
        const QString connected = ShownLog(h.window);
        const std::string told = "The robot sent 2 bytes Norvane does not understand\r\n";

        buggy.SendRaw(std::vector<std::uint8_t>{0x55, 0x66});
        QTRY_COMPARE(ShownLog(h.window), connected + Lines({told}));
        // Once its frame is stored, the byte in front of it has been read.
        std::vector<std::uint8_t> more(1 + SENSOR_FRAME_SIZE, 0x11);
        more[0] = 0x77;
        more[1] = SENSOR_FRAME_MARKER;
        buggy.SendRaw(more);
        QTRY_COMPARE(h.dlg->RobotLink().ReadSensors().sensors[2], 0x1111);
        QVERIFY(h.dlg->RobotLink().StreamOpen());

        QTest::mouseClick(&h.Button(), Qt::LeftButton);  // joins the receive thread
        h.WaitUntilIdle();
        QCOMPARE(ShownLog(h.window), connected + Lines({told, "Disconnecting server...\r\n",
                                                        "Disconnecting Bluetooth...\r\n",
                                                        "Disconnected\r\n", "Disconnected.\r\n"}));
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
};

int main(int argc, char** argv) {
    return RunWindowTests<ConnectTest>(argc, argv);
}

#include "window_connect_test.moc"
