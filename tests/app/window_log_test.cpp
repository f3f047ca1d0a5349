// The main window's log: lines from the bridge's thread, the port announced, and the log pane
// on its own.

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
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
    return RunWindowTests<WindowLogTest, LogPaneTest>(argc, argv);
}

#include "window_log_test.moc"
