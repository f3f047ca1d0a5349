// The main window's shape and its keyboard: the controls and where they sit, the focus and the
// tab order, Enter and Escape.

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "qt_log_pane.h"
#include "virtual_buggy.h"
#include "window_test_support.h"

class LayoutTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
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
        // the two buttons under the list, the status line under them all, as wide as both.
        const QRect client = w.rect();
        QLabel& status = *h.window.StatusLine();
        const QList<QWidget*> controls = {&h.Button(), &h.List(), h.window.LogPaneWidget(),
                                          h.window.LaunchButton(), &status};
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
        QVERIFY(h.window.LogPaneWidget()->geometry().bottom() < status.geometry().top());
        QVERIFY(h.window.LaunchButton()->geometry().bottom() < status.geometry().top());
        QCOMPARE(status.geometry().left(), h.List().geometry().left());
        QCOMPARE(status.geometry().right(), h.window.LogPaneWidget()->geometry().right());

        // The longest line this robot's name gives is read whole, within the line's rows, and
        // a name is shown as it is, never taken for markup.
        h.window.SetStatusLine(
            "Connecting to Buggy in the classroom by the window... \xC2\xB7 "
            "Scratch 2 editor: asking \xC2\xB7 Scratch 3: asking");
        QVERIFY(status.isVisible());
        QVERIFY(status.heightForWidth(status.width()) <= status.height());
        QCOMPARE(status.textFormat(), Qt::PlainText);
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<LayoutTest>(argc, argv);
}

#include "window_layout_test.moc"
