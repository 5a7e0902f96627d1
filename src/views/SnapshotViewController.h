#pragma once
// The snapshot editor: every snapshot as a row (GridView), under a header of
// strip names that scrolls sideways with the rows. With the edit switch on
// the operator adds, deletes and moves snapshots, edits titles, triggers
// (typed or learned from the next MIDI message), group names, memberships
// and the group colours. Close stores the colours, posts "SnapshotsUpdated"
// (the strips apply the current snapshot) and sends the colours, the current
// snapshot and the snapshot names to the clients.

#include "views/GridView.h"

#include <QColor>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class QPushButton;
class QScrollArea;

namespace ks {

class SnapshotViewController : public QWidget, public GridViewDelegate {
    Q_OBJECT
public:
    static constexpr const char* kFrameName = "snapWindowAutoSave2";
    static constexpr const char* kDeleteAllText = "Can't delete all snapshots!";

    explicit SnapshotViewController(QWidget* parent = nullptr);
    ~SnapshotViewController() override;

    // GridViewDelegate
    bool editOn() const override { return editOn_; }
    int indexOf(const Snapshot* snapshot) const override;
    void selected(GridView* row) override;
    void updated(GridView* row) override;
    void nameEdited(GridView* row) override;
    void setLearn(const std::shared_ptr<Snapshot>& snapshot, bool learnOn) override;

    // Actions of the window's controls.
    void editOnClicked(bool on);
    void addClicked();
    void deleteClicked();
    void moveUpClicked();
    void moveDownClicked();
    void collapseAllClicked();
    void resetColorsClicked();
    void closeClicked();
    // One MIDI message: fills the learning snapshot's trigger.
    void snapshotReceived(const QVariantMap& userInfo);

    void arrangeSnapshots();
    const std::vector<GridView*>& rows() const { return rows_; }
    GridView* rowFor(const Snapshot* s) const;
    std::shared_ptr<Snapshot> learningSnapshot() const { return learning_.lock(); }
    QColor wellColor(int group) const { return colors_[size_t(group)]; }
    void setWellColor(int group, const QColor& c);
    QPushButton* well(int group) const { return wells_[size_t(group)]; }
    QScrollArea* rowsScroll() const { return scroll_; }
    QScrollArea* headerScroll() const { return header_; }
    QWidget* headerContent() const { return headerContent_; }
    QPushButton* editSwitch(int segment) const { return segment == 0 ? editOnButton_ : editOffButton_; }
    static constexpr int kHeaderHeight = 70;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void buildRows();
    // The list was replaced or records left it: rows for the records now in
    // the list, the edit switch as it was.
    void snapshotListChanged(bool stripsChanged = false);
    void clearRows();
    void addRow(const std::shared_ptr<Snapshot>& s);
    void loadWellColours();
    GridView* selectedRow() const;
    void scrollRowToTop(GridView* row);

    bool editOn_ = false;
    std::weak_ptr<Snapshot> learning_;
    std::vector<GridView*> rows_;
    QPushButton* editOnButton_ = nullptr;   // segment 0
    QPushButton* editOffButton_ = nullptr;  // segment 1
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QScrollArea* header_ = nullptr;
    QWidget* headerContent_ = nullptr;
    std::array<QPushButton*, 9> wells_{};
    std::array<QColor, 9> colors_{};
    bool observing_ = false;
    bool syncingScroll_ = false;
};

}  // namespace ks
