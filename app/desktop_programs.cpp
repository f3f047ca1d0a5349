#include "desktop_programs.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>

namespace {

// Runs in the child between fork and exec: blocked and ignored signals survive exec, the
// handlers do not. The program ignores SIGPIPE; the programs it starts expect it.
void UnblockAllSignals() {
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
}

}  // namespace

bool DesktopHasProgramFor(const QString& path) {
    constexpr int ANSWER_WAIT_MS = 2000;
    const QString type = QMimeDatabase().mimeTypeForFile(path).name();
    QProcess query;
    query.setChildProcessModifier(UnblockAllSignals);
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), type});
    if (!query.waitForStarted(ANSWER_WAIT_MS)) return true;
    if (!query.waitForFinished(ANSWER_WAIT_MS)) {
        query.kill();
        query.waitForFinished(ANSWER_WAIT_MS);
        return true;
    }
    return !query.readAllStandardOutput().trimmed().isEmpty();
}

bool OpenWithDesktop(const QString& path) {
    // Started through a child that ends at once, so that the opener (which may wait for the
    // editor) is nobody's to reap here. Everything the children use is made before the fork:
    // after it, in a program with threads, only async-signal-safe calls are sound.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) return false;
    const QByteArray program = QFile::encodeName(opener);
    const QByteArray file = QFile::encodeName(path);
    char* const argv[] = {const_cast<char*>(program.constData()),
                          const_cast<char*>(file.constData()), nullptr};
    const pid_t middle = ::fork();
    if (middle < 0) return false;
    if (middle == 0) {
        if (::fork() == 0) {
            UnblockAllSignals();
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
