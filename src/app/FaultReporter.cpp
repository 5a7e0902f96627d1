/*
 * Leaves a short text report when the program dies of a fatal signal or an uncaught exception.
 * install() prepares everything the signal path needs: the folder, the file path, a separate stack
 * and the earlier handlers. onSignal() then uses only that prepared data, while onTerminate() goes
 * through writeReport(), which may allocate and use Qt.
 */
#include "app/FaultReporter.h"

#include "app/AppInfo.h"

#include <QDateTime>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace ks {

namespace {

std::atomic<bool> g_installed{false};
// Lets one signal write the report; a further fault, also on another thread, goes straight to the
// earlier handler.
std::atomic<bool> g_reported{false};
// Prepared at install time: a signal handler may not allocate.
char g_signalReportPath[1024] = {0};
// The handler runs on a stack of its own, so that a stack overflow (the
// thread's own stack used up) can still be reported.
constexpr size_t kAltStackSize = 256 * 1024;
alignas(64) char g_altStack[kAltStackSize];
constexpr int kFaultSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS};
// What was installed before, per signal; the report chains to it.
struct sigaction g_previous[NSIG];

// write() may take less than asked: if 30 of 38 bytes go out, the loop continues with the last 8.
// An error ends it and the rest is dropped.
void writeAll(int fd, const char* s) {
    size_t n = std::strlen(s);
    while (n > 0) {
        const ssize_t w = ::write(fd, s, n);
        if (w <= 0) return;
        s += w;
        n -= size_t(w);
    }
}

const char* signalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGABRT: return "SIGABRT (abort)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGBUS: return "SIGBUS (bus error)";
    default: return "signal";
    }
}

// An earlier handler, if there was one, has the last word. Otherwise the default action is
// restored and the signal raised again; it stays blocked while this handler runs, so it ends the
// process once the handler returns.
void onSignal(int sig, siginfo_t* info, void* context) {
    // Only async-signal-safe calls from here on.
    if (!g_reported.exchange(true)) {
        const int fd = ::open(g_signalReportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeAll(fd, "Kestrune ended by an unhandled fault: ");
            writeAll(fd, signalName(sig));
            writeAll(fd, "\n");
            ::close(fd);
        }
    }
    // Then whatever handled the signal before (a sanitizer's report, say).
    const struct sigaction& previous = g_previous[sig];
    // The flag tells which of the two handler members is the valid one.
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(sig, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void onTerminate() {
    QString reason = QStringLiteral("uncaught exception");
    // There is no current exception when std::terminate was called directly; the plain reason then
    // stands.
    if (std::exception_ptr p = std::current_exception()) {
        try {
            std::rethrow_exception(p);
        } catch (const std::exception& e) {
            reason += QStringLiteral(": ") + QString::fromLocal8Bit(e.what());
        } catch (...) {
        }
    }
    FaultReporter::writeReport(reason);
    // Raises SIGABRT, so with the handlers installed onSignal() runs as well.
    std::abort();
}

}  // namespace

// With XDG_STATE_HOME set to /tmp/state the folder is /tmp/state/kestrune/faults.
QString FaultReporter::reportFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/kestrune/faults");
}

bool FaultReporter::installed() { return g_installed.load(); }

QString FaultReporter::writeReport(const QString& reason) {
    QDir().mkpath(reportFolder());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString path = reportFolder() + QStringLiteral("/fault-%1-%2.txt")
                                              .arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss")))
                                              .arg(qint64(::getpid()));
    // QSaveFile puts the file under its final name only on commit, so a half-written report does
    // not appear there. A failure returns an empty path.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    // All four values go in with one arg() call, so a "%1" inside the reason stays as it is.
    const QString text = QStringLiteral("Kestrune %1 (%2)\nTime: %3\nReason: %4\n")
                             .arg(QString::fromUtf8(kAppShortVersion), QString::fromUtf8(kAppBuild),
                                  now.toString(Qt::ISODate), reason);
    f.write(text.toUtf8());
    return f.commit() ? path : QString();
}

void FaultReporter::install() {
    if (g_installed.exchange(true)) return;
    QDir().mkpath(reportFolder());
    // Fixed now, so the time in this name is that of the installation, not of the fault.
    const QByteArray path = (reportFolder() + QStringLiteral("/fault-%1-%2.txt")
                                                  .arg(QDateTime::currentDateTimeUtc().toString(
                                                      QStringLiteral("yyyyMMdd-HHmmss")))
                                                  .arg(qint64(::getpid())))
                                .toLocal8Bit();
    // The last byte is never written and stays zero, which keeps the path terminated.
    std::strncpy(g_signalReportPath, path.constData(), sizeof(g_signalReportPath) - 1);
    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = kAltStackSize;
    stack.ss_flags = 0;
    // The alternate stack counts only for the thread that calls install(). If this fails, the
    // handlers are installed all the same.
    if (::sigaltstack(&stack, nullptr) != 0) std::perror("sigaltstack");
    struct sigaction action{};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFaultSignals) ::sigaction(sig, &action, &g_previous[sig]);
    std::set_terminate(onTerminate);
}

}  // namespace ks
