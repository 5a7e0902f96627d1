#include "platform/Log.h"

#include <QDateTime>

#include <cstdio>
#include <mutex>

namespace ks {

namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
std::function<void(const QString&)>& logSink() {
    static std::function<void(const QString&)> s;
    return s;
}
}  // namespace

void systemLog(const QString& line) {
    std::lock_guard lock(logMutex());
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
