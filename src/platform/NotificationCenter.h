#pragma once
// Named in-process notifications with a dictionary payload, delivered
// synchronously on the posting thread. Observers may add or remove observers
// (themselves included) while a notification is being delivered.

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace ks {

struct Notification {
    QString name;
    const void* object = nullptr;  // the poster, or an object the notification is about
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using ObserverId = uint64_t;
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // An empty name observes every notification. owner groups observers for removeObservers().
    ObserverId addObserver(const QString& name, Handler handler, const void* owner = nullptr);
    void removeObserver(ObserverId id);
    void removeObservers(const void* owner);

    void post(const QString& name, const QVariantMap& userInfo = {}, const void* object = nullptr);
    void post(const Notification& n);

    int observerCount() const;

private:
    struct Entry {
        ObserverId id;
        QString name;
        Handler handler;
        const void* owner;
        bool removed = false;
    };
    mutable std::recursive_mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    ObserverId nextId_ = 1;
};

}  // namespace ks
