/*
 * Keeps one list of observers and calls the matching handlers, in the order they were added, on
 * the thread that posts. The list is guarded by a mutex, but a post works from a snapshot of it
 * and runs handlers unlocked. Entries are shared between the list and running posts, and their
 * removed flag tells those posts about a removal.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace ks {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const QString& name, Handler handler,
                                                                const void* owner) {
    std::lock_guard lock(mutex_);
    auto e = std::make_shared<Entry>(Entry{nextId_++, name, std::move(handler), owner});
    entries_.push_back(e);
    return e->id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->id == id) {
            (*it)->removed = true;
            entries_.erase(it);
            return;
        }
    }
}

void NotificationCenter::removeObservers(const void* owner) {
    // Null is the default owner, so matching it would drop every observer registered without one.
    if (!owner) return;
    std::lock_guard lock(mutex_);
    for (auto& e : entries_)
        if (e->owner == owner) e->removed = true;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->removed; }),
                   entries_.end());
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo, const void* object) {
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification& n) {
    // The snapshot keeps entries alive, so a handler may remove itself while it runs; observers
    // added during the delivery first hear the next post.
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e->name.isEmpty() || e->name == n.name) targets.push_back(e);
    }
    for (const auto& e : targets) {
        // An observer removed by an earlier handler of this delivery is skipped.
        bool removed;
        {
            std::lock_guard lock(mutex_);
            removed = e->removed;
        }
        if (!removed) e->handler(n);
    }
}

int NotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(entries_.size());
}

}  // namespace ks
