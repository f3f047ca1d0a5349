// The main window's log: lines from the bridge's thread, the port announced, the log's file with
// the window's commands for it, and the log pane on its own.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <string>

#include "loopback_client.h"
#include "qt_log_pane.h"
#include "virtual_buggy.h"
#include "window_test_support.h"

class WindowLogTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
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

    // The Scratch 2 editor finds a port of the system's choice only in the log; a Scratch 3
    // editor always needs the help page's address, whatever the port.
    void portZeroAndTheHelpPageAreAnnounced() {
        Harness h(nullptr);
        const QString log = h.window.LogPaneWidget()->toPlainText();
        const QRegularExpressionMatch announced = ANNOUNCED_PORT.match(log);
        QVERIFY(announced.hasMatch());
        QCOMPARE(announced.captured(1).toUShort(), h.dlg->BridgeServer().BoundPort());
        const QRegularExpressionMatch helpPage = ANNOUNCED_HELP_PAGE.match(log);
        QVERIFY(helpPage.hasMatch());
        QCOMPARE(helpPage.captured(1).toUShort(), h.dlg->BridgeServer().BoundPort());
        QVERIFY(helpPage.capturedStart() > announced.capturedStart());
    }
};

// The log's file, and "Copy log" and "Open log folder" in the window's context menu.
class WindowLogFileTest : public QObject {
    Q_OBJECT

  private:
    static QAction* Command(QtNorvaneWindow& window, const QString& text) {
        for (QAction* action : window.actions()) {
            if (action->text() == text) return action;
        }
        return nullptr;
    }
    // The file as the pane shows it: "\r\n" as one break.
    static QString FileAsShown(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<no file>");
        return QString::fromUtf8(file.readAll())
            .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    static NorvaneDlgSettings WithLogFile(const QString& path, InProcessRobot* robot = nullptr) {
        NorvaneDlgSettings settings;
        settings.logFilePath = path.toStdString();
        settings.virtualBuggy = robot;
        return settings;
    }
    static std::vector<DeviceRecord> TwoDevices() { return {{"A", ADDRESS_A}, {"B", ADDRESS_B}}; }

  private Q_SLOTS:
    void theLogsCommandsSitAboveAbout() {
        Harness h(nullptr);
        QStringList texts;
        for (QAction* action : h.window.actions()) {
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        QCOMPARE(texts, QStringList({"Co&py log", "Open log &folder", "-", "&About Norvane..."}));
    }

    // The connect attempt's lines come from a log of its own: the file has them all the same,
    // in the pane's order.
    void theFileHoldsThePanesTextAndCopyPutsItOnTheClipboard() {
        QTemporaryDir state;
        const QString path = state.filePath(QStringLiteral("norvane/norvane.log"));
        VirtualBuggy buggy;
        Harness h(TwoDevices(), {}, WithLogFile(path, &buggy));
        h.ConnectAndWait(2);
        QtLogPane& pane = *h.window.LogPaneWidget();
        QVERIFY2(pane.toPlainText().endsWith(QStringLiteral("Connected! (try scratch)\n")),
                 qPrintable(pane.toPlainText()));
        const QString before = pane.toPlainText();

        QApplication::clipboard()->setText(QStringLiteral("what the teacher copied before"));
        QAction* copy = Command(h.window, QStringLiteral("Co&py log"));
        QVERIFY(copy != nullptr);
        copy->trigger();
        QCOMPARE(QApplication::clipboard()->text(), before);
        QCOMPARE(pane.toPlainText(), before + Lines({CNorvaneDlg::LOG_COPIED}));
        QCOMPARE(FileAsShown(path), pane.toPlainText());
    }

    void openLogFolderShowsTheFilesFolder_data() {
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<bool>("programKnown");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("told");  // "<path>" stands for the log file's path
        QTest::newRow("shown") << true << true << true << QString();
        QTest::newRow("no program for folders")
            << true << false << false
            << QStringLiteral(
                   "No program on this computer shows folders; the log file is <path>\n");
        QTest::newRow("no log file") << false << true << false << Lines({CNorvaneDlg::NO_LOG_FILE});
    }
    void openLogFolderShowsTheFilesFolder() {
        QFETCH(bool, withFile);
        QFETCH(bool, programKnown);
        QFETCH(bool, opened);
        QFETCH(QString, told);
        QTemporaryDir state;
        const QString folder = state.filePath(QStringLiteral("norvane"));
        const QString path = folder + QStringLiteral("/norvane.log");
        Harness h(TwoDevices(), {}, WithLogFile(withFile ? path : QString()));
        QStringList asked;
        QStringList shown;
        h.window.hasProgramFor = [&](const QString& file) {
            asked << file;
            return programKnown;
        };
        h.window.openFile = [&](const QString& file) {
            shown << file;
            return true;
        };
        const QString before = ShownLog(h.window);
        Command(h.window, QStringLiteral("Open log &folder"))->trigger();

        QCOMPARE(shown, opened ? QStringList{folder} : QStringList{});
        if (withFile) QCOMPARE(asked, QStringList{folder});
        told.replace(QStringLiteral("<path>"), path);
        QCOMPARE(ShownLog(h.window), before + told);
    }

    // A file where the state folder should be stands for any folder that cannot be made.
    void aFolderThatCannotBeMadeIsToldOnceAndTheWindowGoesOn() {
        QTemporaryDir state;
        QFile inTheWay(state.filePath(QStringLiteral("norvane")));
        QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        inTheWay.close();
        Harness h(TwoDevices(), {},
                  WithLogFile(state.filePath(QStringLiteral("norvane/norvane.log"))));
        QCOMPARE(
            ShownLog(h.window),
            QStringLiteral("The log is not written to a file, as Norvane cannot make the folder ") +
                state.filePath(QStringLiteral("norvane")) +
                QStringLiteral(": Not a directory\nFound A\nFound B\n"));
        Command(h.window, QStringLiteral("Co&py log"))->trigger();
        QVERIFY(ShownLog(h.window).endsWith(Lines({CNorvaneDlg::LOG_COPIED})));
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
    return RunWindowTests<WindowLogTest, WindowLogFileTest, LogPaneTest>(argc, argv);
}

#include "window_log_test.moc"
