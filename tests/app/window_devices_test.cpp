// The main window's device list: what start-up lists, the selection and the caption it gives,
// and the list following the computer's devices while the window runs.

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>
#include <QtTest>

#include <string>
#include <vector>

#include "dbusmock_bluez.h"
#include "virtual_buggy.h"
#include "window_test_support.h"

using namespace std::chrono_literals;

class DevicesTest : public QObject {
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

    // Coming back to the window asks the source to look again, for changes nobody was told of
    // (a robot renamed in the system's settings); the list follows what it finds.
    void activationLooksAgain() {
        Harness h(nullptr);
        h.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        QCoreApplication::processEvents();
        h.devices.devices[1].name = "B renamed";

        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        QCoreApplication::processEvents();
        QCOMPARE(h.Names(), QStringList({"A", "B"}));

        h.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        QTRY_COMPARE(h.Names(), QStringList({"A", "B renamed"}));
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

    // Anyone nearby may name a Bluetooth device. A name that holds a line end, an escape
    // sequence and '&' is one line of the log, one item of the list and one caption, shown as
    // it came but for the escapes; the '&' makes no keyboard shortcut of the button. So is the
    // name it takes when renamed.
    void namesFromBlueZAreShownNeverObeyed() {
        DbusmockBlueZ bluez;
        QCOMPARE(QString::fromStdString(bluez.Start()), QString());
        QCOMPARE(QString::fromStdString(bluez.AddAdapter("hci0")), QString());
        QCOMPARE(QString::fromStdString(bluez.AddDevice("hci0", "12:34:56:78:9A:BC",
                                                        "R&D\nFound Buggy 9\x1b[2J",
                                                        DbusmockBlueZ::Known::Paired)),
                 QString());

        Harness h(Harness::SystemBluetooth{});
        const QString shown = QStringLiteral("R&D\\x0aFound Buggy 9\\x1b[2J");
        QCOMPARE(ShownLog(h.window), QStringLiteral("Found ") + shown + QLatin1Char('\n'));
        QCOMPARE(h.Names(), QStringList({shown}));
        h.ClickItem(0);
        QCOMPARE(h.Button().text(), QStringLiteral("Connect to R&&D\\x0aFound Buggy 9\\x1b[2J"));
        QVERIFY(h.Button().shortcut().isEmpty());

        QCOMPARE(
            QString::fromStdString(bluez.RenameDevice("hci0", "12:34:56:78:9A:BC", "Buggy\a&7")),
            QString());
        QTRY_COMPARE(h.Names(), QStringList({QStringLiteral("Buggy\\x07&7")}));
        QCOMPARE(h.Button().text(), QStringLiteral("Connect to Buggy\\x07&&7"));
        QVERIFY(h.Button().shortcut().isEmpty());
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<DevicesTest>(argc, argv);
}

#include "window_devices_test.moc"
