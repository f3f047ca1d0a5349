// The main window's life: calls handed to its thread, and what closing it does to the robot,
// a connect attempt and the bridge server.

#include <QApplication>
#include <QThread>
#include <QtTest>

#include <chrono>
#include <memory>
#include <thread>

#include "virtual_buggy.h"
#include "window_test_support.h"

using namespace std::chrono_literals;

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
};

int main(int argc, char** argv) {
    return RunWindowTests<CloseTest>(argc, argv);
}

#include "window_close_test.moc"
