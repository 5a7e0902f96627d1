#pragma once
// The ordered list of snapshots of a show and the current one. Recalling a
// snapshot is the strip manager's applySnapshot(); this list only records.
// Main thread only.

#include "platform/CurrentInstance.h"
#include "snapshots/Snapshot.h"
#include "platform/PlistValue.h"

#include <memory>
#include <vector>

namespace ks {

class SnapshotManager {
public:
    static SnapshotManager& sharedInstance();
    // Built by the program's owner (app/AppComposition), one per program.
    SnapshotManager() = default;

    // The records in list order; the editor changes it directly.
    std::vector<std::shared_ptr<Snapshot>>& snapshots() { return snapshots_; }
    const std::vector<std::shared_ptr<Snapshot>>& snapshots() const { return snapshots_; }
    void setSnapshots(std::vector<std::shared_ptr<Snapshot>> list);
    // Posted (no user info) after the list was replaced or records were
    // removed: the editor and the picker look their records up again.
    static constexpr const char* kListChangedNotification = "SnapshotListChanged";
    static void postListChanged(const void* poster = nullptr);
    // The snapshot in force; null once its record has left the list.
    Snapshot* currentSnapshot() const;
    void setCurrentSnapshot(const std::shared_ptr<Snapshot>& s) { current_ = s; }
    void setCurrentSnapshot(Snapshot* s);

    // A new record at order position n (names copied from the record that
    // held n, or the last one; the records after it move up by one).
    static std::shared_ptr<Snapshot> addSnapshot(int32_t n);
    // Position of the current record, -1 when none.
    static int32_t indexOfSelectedSnapshot();
    static PlistValue propertyArray();
    // [title, orderIndex] per record.
    static PlistValue snapshotNames();
    static Snapshot snapshotFromDictionary(const PlistValue& dict) { return Snapshot::fromDictionary(dict); }
    // Replaces the list (entries that are not dictionaries are skipped); the
    // first record becomes current. False, with nothing changed, for anything
    // but an array.
    static bool updateFromPropertyArray(const PlistValue& array);
    // Sorts by ascending orderIndex (records with equal positions keep their order).
    static void reorder();

private:
    std::vector<std::shared_ptr<Snapshot>> snapshots_;
    std::weak_ptr<Snapshot> current_;
};

}  // namespace ks
