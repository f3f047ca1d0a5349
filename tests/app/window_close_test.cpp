// The main window's life: calls handed to its thread, and what closing it does to the robot,
// a connect attempt and the bridge server.

#include <QApplication>
#include <QThread>
#include <QtTest>

#include <chrono>
#include <memory>
#include <thread>

#include "loopback_client.h"
#include "socket_pair.h"
#include "socket_poll.h"
#include "virtual_buggy.h"
#include "window_test_support.h"

using namespace std::chrono_literals;

// A robot whose stream opens and which never answers, not even the version request.
class SilentRobot final : public InProcessRobot {
  public:
    SilentRobot() { (void)MakeSocketPair(hostEnd, robotEnd); }
    StreamResult OpenStream() override {
        StreamResult result;
        result.stream = std::move(hostEnd);
        if (!result.stream) result.errorCode = SOCKET_NOT_CONNECTED;
        return result;
    }
    // true once the host has written to it (the version request), within bound.
    [[nodiscard]] bool Asked(std::chrono::milliseconds bound) const {
        pollfd waiting{robotEnd.get(), POLLIN, 0};
        return PollSockets(&waiting, 1, static_cast<int>(bound.count())) == 1;
    }

  private:
    [[maybe_unused]] SocketLayer layer;  // first: the pair is made and closed while it lives
    UniqueSocket hostEnd;
    UniqueSocket robotEnd;
};

class CloseTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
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

    // The close box, and the Disconnect button, with the robot's motors set running: the robot
    // gets SetMotors 0 0 last, and the log says so once.
    void lettingTheRobotGoStopsItsMotors() {
        for (const bool closeBox : {true, false}) {
            VirtualBuggy buggy;
            Harness h(&buggy);
            h.ConnectAndWait(2);
            LoopbackClient editor;
            QVERIFY(editor.Connect(h.dlg->BridgeServer().BoundPort()));
            QVERIFY(editor.Send(Get("/SetMotors/80/80")));
            QVERIFY(editor.ReadAnswer().has_value());
            QCOMPARE(buggy.WaitForPackets(2, 2s).size(), std::size_t{2});
            const QString connected = ShownLog(h.window);

            if (closeBox) {
                h.window.close();
            } else {
                QTest::mouseClick(&h.Button(), Qt::LeftButton);
            }
            const QString said = ShownLog(h.window).mid(connected.size());
            QVERIFY2(said.contains(QStringLiteral(
                         "The robot's motors were stopped before Norvane let it go.\n"
                         "Disconnecting Bluetooth...\nDisconnected\n")),
                     qPrintable(said));
            QCOMPARE(said.count(QStringLiteral("motors were stopped")), 1);
            QCOMPARE(buggy.ReceivedPackets().back(),
                     (std::vector<std::uint8_t>{0x00, 0x05, 0x00, 0x00, 0x00, 0x00}));
        }
    }

    void closingWithoutARobotLogsNothing() {
        Harness h(nullptr);
        h.ClickItem(0);
        const QString before = ShownLog(h.window);
        h.window.close();
        QCOMPARE(ShownLog(h.window), before);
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

    // The robot's stream stands and its version is awaited when the window closes: the attempt
    // ends at once, and a robot that never became ready is not reported connected.
    void closingDuringTheVersionWaitConnectsNothing() {
        SilentRobot robot;
        Harness h(&robot);
        h.ConnectTo(2);
        QVERIFY(robot.Asked(5s));
        const SteadyClock::time_point closing = SteadyClock::now();
        h.window.close();
        QVERIFY(SteadyClock::now() - closing < 1s);
        QVERIFY(!h.dlg->Connecting());
        QVERIFY(!h.dlg->RobotLink().StreamOpen());
        const QString log = ShownLog(h.window);
        QVERIFY2(!log.contains(QStringLiteral("Connected!")), qPrintable(log));
        QVERIFY2(log.endsWith(QStringLiteral("Connecting...\nFailed to connect\n")),
                 qPrintable(log));
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<CloseTest>(argc, argv);
}

#include "window_close_test.moc"
