#pragma once
// The snapshot picker: a small window listing the snapshots ("n: title").
// Choosing a row recalls that snapshot: it becomes current, "snapshotSelected"
// makes the strip manager send and apply it, and a "ChatMessage" of type 4
// announces it. Each row holds its snapshot record, looked up again when it is
// chosen. The list reloads on "SnapshotsUpdated", when the snapshot list is
// replaced and whenever a window closes, and always marks the current
// snapshot's row.

#include <QWidget>

#include <memory>
#include <vector>

class QTableWidget;

namespace ks {

class Snapshot;

class SnapshotSelectorViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kFrameName = "snapSelectorWindowAutoSave2";
    static constexpr const char* kChangedSender = "Snapshot changed to";
    static constexpr int kSnapshotMessageType = 4;

    explicit SnapshotSelectorViewController(QWidget* parent = nullptr);
    ~SnapshotSelectorViewController() override;

    QTableWidget* tableView() const { return table_; }

    // The operator chose row r (click or key): recall the snapshot that row
    // shows, when it is still in the list.
    void chooseRow(int row);
    // Reloads the rows and marks the current snapshot's row (nothing posted).
    void reload();
    // Marks row r alone without recalling anything (a MIDI recall).
    void selectRowFromCode(int row);
    // "n: title" for row r (an untitled snapshot shows an empty title).
    static QString rowText(int row);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void selectCurrent();
    void updateTitle();
    void observeSnapshots();  // follows "SnapshotsUpdated" until hidden

    QTableWidget* table_ = nullptr;
    std::vector<std::weak_ptr<Snapshot>> rowSnapshots_;
    bool selectingFromCode_ = false;
    bool observingSnapshots_ = false;
    bool watchingWindows_ = false;
};

}  // namespace ks
