#pragma once
// The user-defaults store: key to property-list value, kept as one XML
// property list at $XDG_CONFIG_HOME/kestrune/defaults.plist (default
// ~/.config/kestrune). Read once at start, written whole and atomically
// shortly after a change and when the program quits. A file that cannot be
// read is moved aside (never overwritten silently) and the store starts empty.

#include "platform/PlistValue.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace ks {

class UserDefaults : public QObject {
    Q_OBJECT
public:
    // The program's store (created on first use at the standard path).
    static UserDefaults& standard();
    // Drops the standard store (writing pending changes) so the next call reads the file again.
    static void resetStandard();
    static QString standardPath();

    explicit UserDefaults(const QString& path, QObject* parent = nullptr);
    ~UserDefaults() override;

    PlistValue value(const QString& key) const;
    bool contains(const QString& key) const;
    void setValue(const QString& key, const PlistValue& value);
    void remove(const QString& key);
    QStringList keys() const;

    // Convenience readers with fallbacks.
    bool boolValue(const QString& key, bool fallback = false) const;
    int64_t intValue(const QString& key, int64_t fallback = 0) const;
    double realValue(const QString& key, double fallback = 0) const;
    QString stringValue(const QString& key, const QString& fallback = {}) const;

    // Writes now if anything changed; returns false on a failed write.
    bool synchronize();
    QString path() const { return path_; }
    // Delay between a change and the write, in milliseconds.
    static constexpr int kWriteDelayMs = 500;

private:
    void load();
    void scheduleWrite();

    QString path_;
    PlistValue dict_;
    bool dirty_ = false;
    bool writable_ = true;  // false when an unreadable file could not be moved aside
    QTimer writeTimer_;
};

}  // namespace ks
