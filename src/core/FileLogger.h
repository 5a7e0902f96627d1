#pragma once
// The text log in the user's home folder ("KSLogFile.txt"): one line per
// event, "dd-MM-yyyy HH:mm:ss:text". Each line opens the file for appending
// and closes it again, so an existing log is never truncated and lines written
// before a crash are on disk. A line that cannot be written is dropped.
// Main thread only.

#include <QString>

namespace ks {

class FileLogger {
public:
    static void write(const QString& text);
    static QString logFile();
    static QString timeNow();
};

}  // namespace ks
