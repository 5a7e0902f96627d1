#pragma once
// One snapshot's row in the snapshot editor. Collapsed it is a header line
// (number, title, MIDI trigger, "MIDI Learn"); expanded it also shows the
// group names down the left edge and a grid of cells, one column per strip
// and one line per group, where a click puts a strip (with its link group)
// into a group or takes it out. The row edits its snapshot in place.
//
// Geometry is worked out with the origin at the lower left, y upwards, as the
// cells are counted from the bottom (group 8) to the top (group 1).

#include "snapshots/Snapshot.h"

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ks {

class GridView;

class GridViewDelegate {
public:
    virtual ~GridViewDelegate() = default;
    virtual bool editOn() const = 0;
    virtual int indexOf(const Snapshot* snapshot) const = 0;
    virtual void selected(GridView* row) = 0;
    virtual void updated(GridView* row) = 0;
    virtual void nameEdited(GridView* row) = 0;
    virtual void setLearn(const std::shared_ptr<Snapshot>& snapshot, bool learnOn) = 0;
};

class GridView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCollapsedHeight = 20;
    static constexpr int kExpandedHeight = 140;
    static constexpr int kCellSize = 15;
    static constexpr int kCellsLeft = 50;
    static constexpr int kB1Tag = 123, kB2Tag = 124, kCommandTag = 125, kChannelTag = 126;
    static inline const QString kLearnTitle = QStringLiteral("MIDI Learn");
    static inline const QString kLearningTitle = QStringLiteral("Learning...");

    GridView(int width, const std::shared_ptr<Snapshot>& snapshot, GridViewDelegate* delegate, QWidget* parent = nullptr);

    // max(700, 15 x strips + 100).
    static int requiredWid();

    void collapse();
    void expand();
    bool collapsed() const { return collapsed_; }
    // The row's snapshot; null once the record is gone.
    std::shared_ptr<Snapshot> snapshotData() const { return snapshot_.lock(); }
    GridViewDelegate* delegate() const { return delegate_; }

    void expCol();
    void indexClicked();
    void learn();
    void setEditable(bool on);
    void updateTitle();
    void updateIndex();
    void focusToText();

    int borderWidth() const { return border_; }
    void setBorderWidth(int w);

    // A click and a pointer move at a point in row coordinates (origin lower left).
    void clickAt(double x, double y);
    void hoverAt(double x, double y);
    // Whether the cell 1000 x column + group is drawn dark (a member).
    bool cellIsDark(int number) const { return dark_.contains(number); }
    bool hasCell(int number) const { return cells_.contains(number); }

    QPushButton* indexButton() const { return indexButton_; }
    QPushButton* expandButton() const { return expandButton_; }
    QPushButton* learnButton() const { return learnButton_; }
    QLineEdit* titleField() const { return titleField_; }
    QLineEdit* triggerField(int tag) const;
    // The group name fields of the expanded row, in group order.
    const std::vector<QLineEdit*>& groupViews() const { return groupViews_; }
    // The group each name field edits (same order as groupViews).
    int groupOfField(int i) const { return i >= 0 && i < int(fieldGroups_.size()) ? fieldGroups_[i] : -1; }
    QLabel* hoverLabel() const { return hover_; }

    // The text handlers (called by the fields; public for the editor).
    void groupNameChanged(QLineEdit* field);
    void fieldEdited(QLineEdit* field, bool returnKey);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void clearChildren();
    void addHeaderLine(int h);
    QRect toQt(double x, double y, double w, double hgt) const;
    QLineEdit* makeField(const QRect& r, const QString& text, int tag);

    std::weak_ptr<Snapshot> snapshot_;
    GridViewDelegate* delegate_;
    bool collapsed_ = true;
    int rows_ = 0;
    int border_ = 1;
    QPushButton* expandButton_ = nullptr;
    QPushButton* indexButton_ = nullptr;
    QPushButton* learnButton_ = nullptr;
    QLineEdit* titleField_ = nullptr;
    std::vector<QLineEdit*> triggerFields_;
    std::vector<QLineEdit*> groupViews_;
    std::vector<int> fieldGroups_;
    QLabel* hover_ = nullptr;
    QSet<int> cells_;  // 1000 x column + group, of the cells built at the last expand
    QSet<int> dark_;
    int columns_ = 0;
};

}  // namespace ks
