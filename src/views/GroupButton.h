#pragma once
// One of the eight group buttons of the main window: an image button with the
// group's name, a bar in the group's colour and the group's state (off,
// active, hard). A click posts "GroupClicked", a long click (0.5 s)
// "GroupLongClicked", both with {"index": group number} and no "sender"; the
// strip manager decides and sets the state back with setState().

#include "core/StripTile.h"
#include "views/KSButton.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <cstdint>

namespace ks {

class GroupButton : public QWidget, public KSButtonDelegate, public DeskGroupButton {
    Q_OBJECT
public:
    enum GroupState : uint64_t { GroupStateOff = 0, GroupStateActive = 1, GroupStateHard = 2 };

    // frame: the button's geometry in its parent (top-left origin).
    GroupButton(const QString& text, const QColor& color, const QRectF& frame, int groupNumber,
                QWidget* parent = nullptr);
    QWidget* widget() override { return this; }

    void setColor(const QColor& color) override;
    QColor color() const;
    // Stores the state; 0, 1 and 2 change the look, other values only the field.
    void setState(uint64_t state) override;
    uint64_t state() const { return state_; }
    // New label in upper case, fitted to the button: Roboto 10, 9 or 8, then
    // shortened with an ellipsis. The whole name stays the group name.
    void setGroupName(const QString& name) override;
    QString groupName() const { return fullName_; }
    // What the button shows.
    QString shownLabel() const { return myButton_->title(); }
    int groupID() const { return groupID_; }
    void setGroupID(int id) { groupID_ = id; }
    KSButton* myButton() const { return myButton_; }
    // Off becomes active, any other state off.
    void groupPressed();

    void KSButtonClicked(KSButton* button) override;
    void KSButtonLongClicked(KSButton* button) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitLabel();

    KSButton* myButton_;
    QString fullName_;
    int groupID_ = 0;
    uint64_t state_ = GroupStateOff;
};

// The background of one group, shown as the pattern "Group_%d_up" while the
// group is active and "Group_%d_down" otherwise.
class GroupButtonBackground : public QWidget {
    Q_OBJECT
public:
    GroupButtonBackground(const QRect& frame, int groupNumber, QWidget* parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return active_; }
    QString currentImageName() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int group_;
    QImage activeImage_, passiveImage_;
    bool active_ = false;
};

}  // namespace ks
