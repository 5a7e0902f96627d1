#include "core/FileLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace ks {

QString FileLogger::logFile() { return QDir::homePath() + QStringLiteral("/KSLogFile.txt"); }

QString FileLogger::timeNow() {
    return QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss"));
}

void FileLogger::write(const QString& text) {
    const QByteArray line = (timeNow() + QLatin1Char(':') + text + QLatin1Char('\n')).toUtf8();
    QFile f(logFile());
    // Append creates a missing file and never truncates an existing one.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    f.write(line);  // a short or failed write is dropped
    f.close();
}

}  // namespace ks
