#pragma once
// The system log: short English lines with the time, on standard error.
// Never call from the audio thread.

#include <QString>

#include <functional>

namespace ks {

void systemLog(const QString& line);

// Tests capture the lines; an empty sink restores standard error.
void setSystemLogSink(std::function<void(const QString&)> sink);

}  // namespace ks

#define KS_LOG(...) ::ks::systemLog(QString::asprintf(__VA_ARGS__))
