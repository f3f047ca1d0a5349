// The main window's other commands: the About box from the window's menu, and "Launch Scratch"
// with the project template.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <signal.h>

#include "about_dlg.h"
#include "desktop_programs.h"
#include "own_program.h"
#include "project_template.h"
#include "window_test_support.h"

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

        QStringList files;
        {
            Harness h(nullptr, {installDir.path().toStdString()});
            h.window.hasProgramFor = [programKnown](const QString&) { return programKnown; };
            h.window.openFile = [&files](const QString& path) {
                files.append(path);
                return true;
            };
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
        QVERIFY(QDir::setCurrent(previous));

        if (opened.isEmpty()) {
            QVERIFY(files.isEmpty());
            return;
        }
        const QTemporaryDir& expectedDir =
            opened == QStringLiteral("working") ? working : installDir;
        QCOMPARE(files, QStringList{expectedDir.filePath(QString::fromLatin1(TEMPLATE_FILE_NAME))});
    }
};

// The programs of the desktop's that "Launch Scratch" starts, stood in for by scripts on PATH
// that write down the signals they were started with blocked and ignored, and what they were
// asked.
class StandInDesktop {
  public:
    StandInDesktop() : previousPath(qgetenv("PATH")) {
        Write("xdg-mime", "echo scratch2.desktop");
        Write("xdg-open", "echo \"$1\" >> \"$0.mask.part\"");
        qputenv("PATH", bin.path().toLocal8Bit() + ':' + previousPath);
    }
    ~StandInDesktop() { qputenv("PATH", previousPath); }
    StandInDesktop(const StandInDesktop&) = delete;
    StandInDesktop& operator=(const StandInDesktop&) = delete;

    // What the program wrote once it has ended: its blocked-signal line, then its own lines.
    [[nodiscard]] QString Record(const char* program) const {
        QFile file(bin.filePath(QString::fromLatin1(program) + QStringLiteral(".mask")));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll());
    }
    // Whether the program was started with SIGPIPE ignored; written before its record.
    [[nodiscard]] bool IgnoredSigpipe(const char* program) const {
        QFile file(bin.filePath(QString::fromLatin1(program) + QStringLiteral(".ignored")));
        if (!file.open(QIODevice::ReadOnly)) return true;
        const QByteArray line = file.readAll().trimmed();  // "SigIgn:\t0000000000001000"
        bool read = false;
        const qulonglong mask = line.mid(line.indexOf('\t') + 1).toULongLong(&read, 16);
        return !read || (mask >> (SIGPIPE - 1) & 1) != 0;
    }

  private:
    // The shell's own status tells the mask it was started with, read by builtins before it
    // forks anything (it blocks every signal while it forks). The record is renamed into place
    // whole, so that a reader never sees half of it.
    void Write(const char* program, const char* body) {
        const QString path = bin.filePath(QString::fromLatin1(program));
        QFile script(path);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QByteArray("#!/bin/sh\n"
                                "while read -r line; do\n"
                                "  case $line in\n"
                                "    SigBlk:*) echo \"$line\" > \"$0.mask.part\";;\n"
                                "    SigIgn:*) echo \"$line\" > \"$0.ignored\";;\n"
                                "  esac\n"
                                "done < /proc/$$/status\n") +
                     body + "\nmv \"$0.mask.part\" \"$0.mask\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    QTemporaryDir bin;
    QByteArray previousPath;
};

class DesktopProgramsTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Norvane reads SIGINT, SIGTERM and SIGHUP from a descriptor, so it keeps them blocked, and
    // it ignores SIGPIPE; the programs it starts must not inherit that, or Ctrl+C and kill would
    // not stop them, nor a closed pipe a script of theirs.
    void launchStartsTheDesktopsProgramsWithNoSignalBlocked() {
        QTemporaryDir working;
        const QString project = working.filePath(QString::fromLatin1(TEMPLATE_FILE_NAME));
        QFile file(project);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(working.path()));
        StandInDesktop desktop;

        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signalNumber : {SIGINT, SIGTERM, SIGCHLD}) sigaddset(&blocked, signalNumber);
        sigset_t before;
        QCOMPARE(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction pipeBefore {};
        QCOMPARE(sigaction(SIGPIPE, &ignore, &pipeBefore), 0);
        {
            Harness h(nullptr);
            // The desktop's own, as the program has them.
            h.window.hasProgramFor = DesktopHasProgramFor;
            h.window.openFile = OpenWithDesktop;
            QTest::mouseClick(h.window.LaunchButton(), Qt::LeftButton);
            QCOMPARE(ShownLog(h.window), Lines({"Found A\r\n", "Found B\r\n"}));
        }
        QCOMPARE(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
        QCOMPARE(sigaction(SIGPIPE, &pipeBefore, nullptr), 0);
        QVERIFY(QDir::setCurrent(previous));

        const QString noneBlocked = QStringLiteral("SigBlk:\t0000000000000000\n");
        // The opener runs on its own.
        QTRY_VERIFY_WITH_TIMEOUT(!desktop.Record("xdg-open").isEmpty(), 10000);
        QCOMPARE(desktop.Record("xdg-open"), noneBlocked + project + QLatin1Char('\n'));
        QVERIFY(!desktop.IgnoredSigpipe("xdg-open"));
        // qemu-user refuses the vfork-style clone that QProcess starts its children with, so
        // there the query never runs (and the launch goes ahead, as it does whenever the
        // desktop cannot be asked).
        if (RunsUnderEmulator()) QSKIP("the emulator cannot start QProcess's children");
        // The query was waited for.
        QCOMPARE(desktop.Record("xdg-mime"), noneBlocked);
        QVERIFY(!desktop.IgnoredSigpipe("xdg-mime"));
    }
};

int main(int argc, char** argv) {
    return RunWindowTests<CommandsTest, DesktopProgramsTest>(argc, argv);
}

#include "window_commands_test.moc"
