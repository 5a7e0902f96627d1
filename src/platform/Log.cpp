/*
 * Writes log lines to standard error, or hands them to a replaceable sink, with one mutex guarding
 * both the sink and the output. The fatal path bypasses both and ends the process.
 */
#include "platform/Log.h"

#include <QDateTime>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ks {

namespace {
// Never destroyed: objects torn down at exit may still log.
std::mutex& logMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::function<void(const QString&)>& logSink() {
    static auto* s = new std::function<void(const QString&)>;
    return *s;
}
}  // namespace

void systemLog(const QString& line) {
    std::lock_guard lock(logMutex());
    // The sink runs with the mutex held, so it must not log or replace the sink itself: the mutex
    // is not recursive.
    if (logSink()) {
        logSink()(line);
        return;
    }
    QByteArray out = (QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz") + " Kestrune: " + line).toUtf8();
    out += '\n';
    fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stderr);
}

void setSystemLogSink(std::function<void(const QString&)> sink) {
    std::lock_guard lock(logMutex());
    logSink() = std::move(sink);
}

}  // namespace ks

namespace ks {

void currentInstanceMissing(const char* className) {
    const QString line = QStringLiteral("%1 reached while no program holds one (built by AppComposition)")
                             .arg(QString::fromLatin1(className));
    std::fprintf(stderr, "FATAL: %s\n", line.toLocal8Bit().constData());
    // Flushed first, since abort() need not flush streams.
    std::fflush(stderr);
    std::abort();
}

}  // namespace ks
