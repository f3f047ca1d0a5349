// The main window's other commands: the About box from the window's menu, and "Launch Scratch"
// with the project template.

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include "about_dlg.h"
#include "project_template.h"
#include "window_test_support.h"

// Catches the file URLs that the window hands to the desktop.
class OpenedFiles : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> urls;

  public Q_SLOTS:
    void Open(const QUrl& url) { urls.append(url); }
};

class CommandsTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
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
};

int main(int argc, char** argv) {
    return RunWindowTests<CommandsTest>(argc, argv);
}

#include "window_commands_test.moc"
