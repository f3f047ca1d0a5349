// The main window's status line: the robot as it connects and goes, and the editors as they
// start and stop asking, driven through the real window with editors of our own on the bridge.
// With NORVANE_SCREENSHOTS naming a folder, screenshotsOfEachState leaves a picture of the
// window in each state there, with the lines' texts in status-lines.txt.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "loopback_client.h"
#include "virtual_buggy.h"
#include "window_test_support.h"

using namespace std::chrono_literals;

namespace {

const QString IDLE = QStringLiteral("No Scratch editor is asking Norvane yet");
const QString SCRATCH2 = QStringLiteral("Scratch 2 editor: asking");
const QString SCRATCH3 = QStringLiteral("Scratch 3: asking");

// The parts joined as the line joins them.
QString Line(const QStringList& parts) {
    return parts.join(QString::fromUtf8(" \xC2\xB7 "));
}

QString StatusOf(Harness& h) {
    return h.window.StatusLine()->text();
}

// The poll of a Scratch 3 editor's page, as Chromium sends it across sites.
std::string PagePoll() {
    return "GET /poll HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://turbowarp.org\r\n"
           "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\n\r\n";
}

// An editor as the bridge sees it while a project is open: one connection that polls ten times
// a second, on the window's thread's timer.
class EditorEmulator {
  public:
    EditorEmulator(std::uint16_t port, std::string pollRequest) : request(std::move(pollRequest)) {
        connected = client.Connect(port);
        QObject::connect(&timer, &QTimer::timeout, [this] { Poll(); });
        timer.setInterval(100);
    }
    [[nodiscard]] bool Start() {
        if (!connected) return false;
        Poll();
        timer.start();
        return !failed;
    }
    void Stop() { timer.stop(); }

    int polls = 0;
    bool failed = false;
    SteadyClock::time_point lastPoll;
    std::function<void()> afterPoll;

  private:
    void Poll() {
        lastPoll = SteadyClock::now();
        if (!client.Send(request) || !client.ReadAnswer()) {
            failed = true;
            timer.stop();
            return;
        }
        ++polls;
        if (afterPoll) afterPoll();
    }

    std::string request;
    LoopbackClient client;
    bool connected = false;
    QTimer timer;
};

std::chrono::milliseconds Since(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
}

}  // namespace

class StatusTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void followsTheRobotAsItConnects() {
        StallingRobot robot;
        Harness h(&robot);
        QCOMPARE(StatusOf(h), Line({"Not connected", IDLE}));
        h.ConnectTo(2);
        QCOMPARE(StatusOf(h), Line({"Connecting to Virtual buggy...", IDLE}));
        QVERIFY(robot.Entered());
        robot.Release();
        h.WaitUntilIdle();
        QCOMPARE(StatusOf(h), Line({"Not connected", IDLE}));
    }

    void followsTheRobotWhileConnectedAndWhenItGoes() {
        VirtualBuggy buggy;
        Harness h(&buggy);
        h.ConnectAndWait(2);
        QCOMPARE(StatusOf(h), Line({"Connected to Virtual buggy", IDLE}));
        QTest::mouseClick(&h.Button(), Qt::LeftButton);  // Disconnect
        QCOMPARE(StatusOf(h), Line({"Not connected", IDLE}));

        QTest::mouseClick(&h.Button(), Qt::LeftButton);
        h.WaitUntilIdle();
        QCOMPARE(StatusOf(h), Line({"Connected to Virtual buggy", IDLE}));
        buggy.CloseStreams();  // switched off
        QTRY_COMPARE(StatusOf(h), Line({"Not connected", IDLE}));
    }

    // An editor polling, then stopping, changes the line within 3 s each way, and a line that
    // says it asks stays so for as long as it polls, however long that is.
    void followsTheEditorsAsTheyPollAndStop() {
        Harness h(nullptr);
        const std::uint16_t port = h.dlg->BridgeServer().BoundPort();
        QCOMPARE(StatusOf(h), Line({"Not connected", IDLE}));

        EditorEmulator scratch2(port, Get("/poll"));
        QStringList seen;
        scratch2.afterPoll = [&] { seen << StatusOf(h); };
        QVERIFY(scratch2.Start());
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(h), Line({"Not connected", SCRATCH2}), 3000);
        // Longer than the 2 s an editor is heard for.
        QTRY_VERIFY_WITH_TIMEOUT(scratch2.polls >= 40 || scratch2.failed, 20000);
        QVERIFY(!scratch2.failed);
        seen = seen.mid(seen.indexOf(Line({"Not connected", SCRATCH2})));
        QCOMPARE(seen.count(Line({"Not connected", SCRATCH2})), seen.size());

        EditorEmulator page(port, PagePoll());
        QVERIFY(page.Start());
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(h), Line({"Not connected", SCRATCH2, SCRATCH3}), 3000);

        page.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(h), Line({"Not connected", SCRATCH2}), 3000);
        QVERIFY(Since(page.lastPoll) >= 2s);

        scratch2.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(h), Line({"Not connected", IDLE}), 3000);
        QVERIFY(Since(scratch2.lastPoll) >= 2s);
        QVERIFY(!scratch2.failed && !page.failed);
    }

    // A tooltip takes text that looks like HTML as HTML, and a device's name may look so: the
    // status line's tooltip shows the line as it is, as the line itself does.
    void theTooltipShowsTheLineAsItIs() {
        Harness h(nullptr);
        const QString line =
            Line({QStringLiteral("Connecting to <b>Buggy</b> & <img src=x>..."), IDLE});
        h.window.SetStatusLine(line.toStdString());
        QCOMPARE(StatusOf(h), line);
        const QString tip = h.window.StatusLine()->toolTip();
        // As a tooltip reads its text.
        QTextDocument shown;
        if (Qt::mightBeRichText(tip)) {
            shown.setHtml(tip);
        } else {
            shown.setPlainText(tip);
        }
        QCOMPARE(shown.toPlainText(), line);
    }

    // Pictures of the window in each state, from a window driven into it: a teacher's view of
    // what each line says. Under Xvfb, for the platform's own fonts and style.
    void screenshotsOfEachState() {
        const char* folder = std::getenv("NORVANE_SCREENSHOTS");
        if (folder == nullptr) QSKIP("NORVANE_SCREENSHOTS names no folder for the pictures");
        const QDir dir(QString::fromLocal8Bit(folder));
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        QString listing;
        const auto shoot = [&](Harness& h, const QString& name, const QString& expected) {
            QCOMPARE(StatusOf(h), expected);
            const QString file = dir.filePath(name + QStringLiteral(".png"));
            QVERIFY2(h.window.grab().save(file), qPrintable(file));
            listing += file + QStringLiteral("\n    ") + expected + QStringLiteral("\n");
        };

        {
            StallingRobot robot;
            Harness h(&robot);
            const std::uint16_t port = h.dlg->BridgeServer().BoundPort();
            shoot(h, QStringLiteral("status-1-not-connected"), Line({"Not connected", IDLE}));
            EditorEmulator scratch2(port, Get("/poll"));
            QVERIFY(scratch2.Start());
            QTRY_COMPARE_WITH_TIMEOUT(StatusOf(h), Line({"Not connected", SCRATCH2}), 3000);
            shoot(h, QStringLiteral("status-2-not-connected-scratch2"),
                  Line({"Not connected", SCRATCH2}));
            scratch2.Stop();
            QTRY_COMPARE_WITH_TIMEOUT(StatusOf(h), Line({"Not connected", IDLE}), 3000);
            h.ConnectTo(2);
            QVERIFY(robot.Entered());
            QTRY_VERIFY(ShownLog(h.window).endsWith(QStringLiteral("Connecting...\n")));
            shoot(h, QStringLiteral("status-3-connecting"),
                  Line({"Connecting to Virtual buggy...", IDLE}));
            robot.Release();
            h.WaitUntilIdle();
        }
        {
            VirtualBuggy buggy;
            Harness h(&buggy);
            const std::uint16_t port = h.dlg->BridgeServer().BoundPort();
            h.ConnectAndWait(2);
            shoot(h, QStringLiteral("status-4-connected"),
                  Line({"Connected to Virtual buggy", IDLE}));
            EditorEmulator scratch2(port, Get("/poll"));
            QVERIFY(scratch2.Start());
            QTRY_COMPARE_WITH_TIMEOUT(StatusOf(h), Line({"Connected to Virtual buggy", SCRATCH2}),
                                      3000);
            shoot(h, QStringLiteral("status-5-connected-scratch2"),
                  Line({"Connected to Virtual buggy", SCRATCH2}));
            EditorEmulator page(port, PagePoll());
            QVERIFY(page.Start());
            const QString both = Line({"Connected to Virtual buggy", SCRATCH2, SCRATCH3});
            QTRY_COMPARE_WITH_TIMEOUT(StatusOf(h), both, 3000);
            shoot(h, QStringLiteral("status-6-connected-both"), both);
            scratch2.Stop();
            QTRY_COMPARE_WITH_TIMEOUT(StatusOf(h), Line({"Connected to Virtual buggy", SCRATCH3}),
                                      3000);
            shoot(h, QStringLiteral("status-7-connected-scratch3"),
                  Line({"Connected to Virtual buggy", SCRATCH3}));
            page.Stop();
        }

        QFile texts(dir.filePath(QStringLiteral("status-lines.txt")));
        QVERIFY(texts.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(texts.write(listing.toUtf8()) == listing.toUtf8().size());
        qInfo("%s", qPrintable(listing));
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<StatusTest>(argc, argv);
}

#include "window_status_test.moc"
