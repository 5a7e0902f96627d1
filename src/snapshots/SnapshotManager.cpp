/*
 * Keeps the show's snapshot records in shared ownership and remembers the current one through a
 * weak pointer, so a record counts as current only while it is in the list. The static calls work
 * on the shared instance. Replacing the list posts the list-changed notification, while
 * addSnapshot() and reorder() change it without posting.
 */
#include "snapshots/SnapshotManager.h"

#include "platform/NotificationCenter.h"

#include "platform/Log.h"

#include <algorithm>

namespace ks {

SnapshotManager& SnapshotManager::sharedInstance() {
    return CurrentInstance<SnapshotManager>::get("SnapshotManager");
}

// The returned pointer does not keep the record alive; use it before the list changes.
Snapshot* SnapshotManager::currentSnapshot() const {
    std::shared_ptr<Snapshot> s = current_.lock();
    if (!s) return nullptr;
    // A record taken out of the list no longer counts, even while someone holds it.
    const bool listed = std::any_of(snapshots_.begin(), snapshots_.end(), [&](const auto& p) { return p == s; });
    return listed ? s.get() : nullptr;
}

// Looks up the shared pointer that owns s, since the weak reference can be set only from that. A
// pointer that matches no record clears the current snapshot.
void SnapshotManager::setCurrentSnapshot(Snapshot* s) {
    for (const auto& p : snapshots_) {
        if (p.get() == s) {
            current_ = p;
            return;
        }
    }
    current_.reset();
}

// With orders 0, 1, 2 and n = 1, the last two become 2 and 3 and the new record gets 1. It is
// appended, so the list reads 0, 2, 3, 1 until reorder() sorts it. The shift follows list
// position, which matches the order numbers only in a sorted list.
std::shared_ptr<Snapshot> SnapshotManager::addSnapshot(int32_t n) {
    auto& m = sharedInstance();
    std::shared_ptr<Snapshot> templ;
    bool found = false;
    for (auto& s : m.snapshots_) {
        if (found) {
            s->setOrderIndex(s->orderIndex() + 1);
        } else if (s->orderIndex() == n) {
            templ = s;
            s->setOrderIndex(s->orderIndex() + 1);
            found = true;
        }
    }
    if (!found && !m.snapshots_.empty()) templ = m.snapshots_.back();
    auto record = std::make_shared<Snapshot>();
    record->setTitle(QStringLiteral("Snapshot title"));
    record->setGroupNames(templ ? templ->groupNames() : Snapshot::defaultGroupNames());
    record->normaliseGroupNames();
    record->setOrderIndex(n);
    record->setMidiB1(16);
    record->setMidiB2(n);
    record->setMidiCommand(176);
    record->setMidiChannel(16);
    m.snapshots_.push_back(record);
    // The first record of an empty list becomes current at once; later ones leave the current
    // record alone.
    if (m.snapshots_.size() == 1) m.current_ = record;
    return record;
}

int32_t SnapshotManager::indexOfSelectedSnapshot() {
    auto& m = sharedInstance();
    const Snapshot* current = m.currentSnapshot();
    if (!current) return -1;
    for (size_t i = 0; i < m.snapshots_.size(); ++i)
        if (m.snapshots_[i].get() == current) return static_cast<int32_t>(i);
    return -1;
}

PlistValue SnapshotManager::propertyArray() {
    PlistValue out = PlistValue::array();
    for (const auto& s : sharedInstance().snapshots_) out.append(s->property());
    return out;
}

PlistValue SnapshotManager::snapshotNames() {
    PlistValue out = PlistValue::array();
    for (const auto& s : sharedInstance().snapshots_)
        out.append(PlistValue::array({PlistValue::string(s->title().isNull() ? QString("") : s->title()),
                                      PlistValue::integer(s->orderIndex())}));
    return out;
}

bool SnapshotManager::updateFromPropertyArray(const PlistValue& array) {
    if (!array.isArray()) return false;
    auto& m = sharedInstance();
    m.snapshots_.clear();
    for (const PlistValue& entry : array.items()) {
        if (!entry.isDictionary()) {
            systemLog("Snapshot entry is not a dictionary; skipped");
            continue;
        }
        m.snapshots_.push_back(std::make_shared<Snapshot>(Snapshot::fromDictionary(entry)));
    }
    if (m.snapshots_.empty()) m.current_.reset();
    else m.current_ = m.snapshots_.front();
    // Posted last, so receivers find the new records and the new current one.
    postListChanged();
    return true;
}

void SnapshotManager::setSnapshots(std::vector<std::shared_ptr<Snapshot>> list) {
    // current_ is left as it is; currentSnapshot() gives null when its record is not in the new
    // list.
    snapshots_ = std::move(list);
    postListChanged();
}

void SnapshotManager::postListChanged(const void* poster) {
    NotificationCenter::defaultCenter().post(QString::fromUtf8(kListChangedNotification), {}, poster);
}

void SnapshotManager::reorder() {
    auto& list = sharedInstance().snapshots_;
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->orderIndex() < b->orderIndex(); });
}

}  // namespace ks
