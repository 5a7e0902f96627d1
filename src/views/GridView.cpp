/*
 * Builds a snapshot's row out of child widgets for the header and group names, and paints the
 * cells itself. collapse() and expand() discard the children and make new ones, so pointers to
 * them last only until the next switch. Edits and clicks write straight into the snapshot, which
 * is held weakly and locked anew for each action. The delegate decides whether editing is on and
 * hears of selection, size changes, title entry and learning. Cells live as numbers in two sets,
 * one for those that exist and one for those drawn dark.
 */
#include "views/GridView.h"

#include "core/ChannelStripManager.h"
#include "platform/Log.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace ks {

namespace {

// The integer a text starts with (0 when it does not start with a number).
int leadingInteger(const QString& text) {
    // Takes an optional sign and at most ten digits, so "64x" gives 64 and "-" gives 0. Ten digits
    // can't overflow the 64-bit value, and the clamp then brings it into int range: "9999999999"
    // gives 2147483647.
    const QString t = text.trimmed();
    int i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    const int digitsFrom = i;
    while (i < t.size() && t[i].isDigit() && i - digitsFrom < 10) ++i;
    if (i == digitsFrom) return 0;
    const qlonglong v = t.left(i).toLongLong();
    return int(std::clamp<qlonglong>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

GridView::GridView(int width, const std::shared_ptr<Snapshot>& snapshot, GridViewDelegate* delegate, QWidget* parent)
    : QWidget(parent), snapshot_(snapshot), delegate_(delegate) {
    resize(width, kExpandedHeight);
    // Without tracking, Qt sends move events only while a button is held, and the group name would
    // not follow the pointer.
    setMouseTracking(true);
    collapse();
}

int GridView::requiredWid() {
    // The minimum holds up to 40 strips (15 x 40 + 100 = 700); 60 strips need 1000.
    const int strips = int(ChannelStripManager::sharedInstance().channelStripControllers().size());
    return std::max(700, kCellSize * strips + 100);
}

QRect GridView::toQt(double x, double y, double w, double hgt) const {
    // Turns a lower-left origin into Qt's upper-left one using the current height, so the row's
    // height must be set before children are placed. In a row 140 high, y = 30 with height 15
    // gives top 95. Fractions are cut off.
    return QRect(int(x), int(height() - y - hgt), int(w), int(hgt));
}

void GridView::setBorderWidth(int w) {
    border_ = w;
    update();
}

void GridView::clearChildren() {
    // Works on a copy of the list, because setParent(nullptr) takes the child out of children()
    // during the loop.
    const QObjectList kids = children();
    for (QObject* child : kids)
        if (auto* w = qobject_cast<QWidget*>(child)) {
            // Gone from the row at once; deleted after the event that got
            // here (the expand button may be the sender).
            w->disconnect(this);
            // Hiding a focused field can make it emit editingFinished; the disconnect above has to
            // come first, or fieldEdited would run in the middle of the teardown.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
    // The other methods test these pointers for null or walk these lists, so none may keep a
    // widget that is waiting for deletion.
    titleField_ = nullptr;
    indexButton_ = nullptr;
    learnButton_ = nullptr;
    expandButton_ = nullptr;
    hover_ = nullptr;
    triggerFields_.clear();
    groupViews_.clear();
    fieldGroups_.clear();
}

QLineEdit* GridView::makeField(const QRect& r, const QString& text, int tag) {
    auto* f = new QLineEdit(text, this);
    f->setGeometry(r);
    // fieldEdited uses the tag to tell the trigger and group name fields apart; the title has tag
    // 0 and is known by its pointer.
    f->setProperty("tag", tag);
    f->setFrame(true);
    f->show();
    // Return emits both signals, so the text is stored twice with the same result. Only the
    // returnKey call moves the focus or reports the title; leaving the field just stores.
    connect(f, &QLineEdit::editingFinished, this, [this, f] { fieldEdited(f, false); });
    connect(f, &QLineEdit::returnPressed, this, [this, f] { fieldEdited(f, true); });
    return f;
}

void GridView::addHeaderLine(int h) {
    auto s = snapshotData();
    // The header takes the top 20 pixels: y is 0 in a collapsed row and 120 in an expanded one.
    const double y = h - 20;
    indexButton_ = new QPushButton(this);
    indexButton_->setGeometry(toQt(50, y, 40, 20));
    connect(indexButton_, &QPushButton::clicked, this, &GridView::indexClicked);
    indexButton_->show();
    titleField_ = makeField(toQt(90, y, 200, 20), s && !s->title().isNull() ? s->title() : QStringLiteral(""), 0);
    struct Trigger {
        const char* label;
        double x;
        int tag;
    } triggers[] = {{"Byte1:", 290, kB1Tag}, {"Byte2:", 370, kB2Tag}, {"Comm:", 450, kCommandTag}, {"Chan:", 530, kChannelTag}};
    // Each label is 55 wide with a 25-pixel field after it, so "Byte1:" ends at 370, where
    // "Byte2:" starts. The fields start blank, and updateTitle() below fills them once they all
    // exist.
    for (const Trigger& t : triggers) {
        auto* label = new QLabel(QString::fromLatin1(t.label), this);
        label->setGeometry(toQt(t.x, y, 55, 20));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont bold = label->font();
        bold.setBold(true);
        bold.setPixelSize(12);
        label->setFont(bold);
        label->show();
        triggerFields_.push_back(makeField(toQt(t.x + 55, y, 25, 20), QString(), t.tag));
    }
    learnButton_ = new QPushButton(kLearnTitle, this);
    learnButton_->setGeometry(toQt(615, y, 82.5, 20));
    learnButton_->setProperty("tag", 400);
    connect(learnButton_, &QPushButton::clicked, this, &GridView::learn);
    learnButton_->show();
    updateTitle();
    updateIndex();
}

void GridView::collapse() {
    cells_.clear();
    dark_.clear();
    // The height comes before any child, since toQt() measures from it.
    setFixedHeight(kCollapsedHeight);
    clearChildren();
    expandButton_ = new QPushButton(QStringLiteral("+"), this);
    expandButton_->setGeometry(toQt(0, 0, 50, 20));
    connect(expandButton_, &QPushButton::clicked, this, &GridView::expCol);
    expandButton_->show();
    addHeaderLine(kCollapsedHeight);
    collapsed_ = true;
    // New line edits accept typing by default, so the edit state has to be applied again after
    // every rebuild.
    setEditable(delegate_ && delegate_->editOn());
    update();
}

void GridView::expand() {
    auto s = snapshotData();
    // Done before the names are read, so that the fields and the grid are built from the
    // normalised list.
    if (s) s->normaliseGroupNames();
    const QStringList names = s ? s->groupNames() : Snapshot::defaultGroupNames();
    rows_ = int(names.size());
    setFixedHeight(kExpandedHeight);
    clearChildren();
    expandButton_ = new QPushButton(QStringLiteral("-"), this);
    // With nine names this is y = 120, level with the header line.
    expandButton_->setGeometry(toQt(0, kCellSize * (rows_ - 1), 50, 20));
    connect(expandButton_, &QPushButton::clicked, this, &GridView::expCol);
    expandButton_->show();

    // Starts at 1, so entry 0 gets no field. Group 1 sits highest at y = 105 and group 8 at y = 0.
    for (int i = 1; i <= 8 && i < names.size(); ++i) {
        if (names[i] == QStringLiteral("None")) continue;
        QLineEdit* f = makeField(toQt(0, kCellSize * (8 - i), 50, 15), names[i], 1000000 + 8 - i);
        QFont small = f->font();
        small.setPixelSize(10);
        f->setFont(small);
        f->setToolTip(QStringLiteral("Set group name"));
        // textEdited comes only from typing, not from setText(), so the shortening in
        // groupNameChanged doesn't call itself.
        connect(f, &QLineEdit::textEdited, this, [this, f] { groupNameChanged(f); });
        groupViews_.push_back(f);
        // Groups named "None" get no field, so a field's position is not its group number. If
        // group 2 is skipped, the second field edits group 3, and this list records that.
        fieldGroups_.push_back(i);
    }

    const ControllerList& strips = ChannelStripManager::sharedInstance().channelStripControllers();
    // Gathers the memberships as cell numbers: a strip in column 2 that belongs to group 6 gives
    // 2006. Entries whose strip is not in the main list match no column and are left out, but stay
    // in the snapshot.
    QSet<int> members;
    if (s) {
        for (const ChannelSettings& row : s->channelSettings()) {
            for (size_t j = 0; j < strips.size(); ++j)
                if (strips[j]->model().csID() == row.csID) {
                    members.insert(1000 * int(j) + row.groupIndex);
                    break;
                }
        }
    }
    cells_.clear();
    dark_.clear();
    columns_ = int(strips.size());
    const int lines = std::min<int>(int(names.size()), 8);
    for (int j = 0; j < columns_; ++j)
        for (int k = 0; k < lines; ++k) {
            // The thousands hold the column and the rest the group, which paintEvent takes apart
            // again. k counts lines from the bottom, so k = 0 is group 8.
            const int number = 1000 * j + (8 - k);
            cells_.insert(number);
            if (members.contains(number)) dark_.insert(number);
        }

    addHeaderLine(kExpandedHeight);
    collapsed_ = false;
    // Created after the fields, so it is stacked above them.
    hover_ = new QLabel(this);
    hover_->resize(100, 20);
    hover_->setAutoFillBackground(true);
    hover_->hide();
    setEditable(delegate_ && delegate_->editOn());
    update();
}

void GridView::expCol() {
    // The button's caption decides the direction. The old button, which sent this signal, is only
    // scheduled for deletion, so it outlives the call.
    if (expandButton_ && expandButton_->text() == QStringLiteral("+"))
        expand();
    else
        collapse();
    // Called after the rebuild, so the delegate finds the row at its new height.
    if (delegate_) delegate_->updated(this);
}

void GridView::indexClicked() {
    // The border width is also the selection mark: 1 is unselected, 3 is selected. The delegate
    // hears only of selection, not of its removal.
    if (border_ == 1) {
        setBorderWidth(3);
        if (delegate_) delegate_->selected(this);
    } else {
        setBorderWidth(1);
    }
}

void GridView::learn() {
    if (!delegate_ || !delegate_->editOn() || !learnButton_) return;
    // The caption holds the learning state. updateTitle() puts it back to the learn caption, after
    // which the next click starts learning again.
    if (learnButton_->text() == kLearnTitle) {
        learnButton_->setText(kLearningTitle);
        delegate_->setLearn(snapshotData(), true);
    } else {
        learnButton_->setText(kLearnTitle);
        delegate_->setLearn(snapshotData(), false);
    }
}

void GridView::setEditable(bool on) {
    // The expand and index buttons are left alone, so a row can still be opened and selected while
    // editing is off.
    if (titleField_) titleField_->setReadOnly(!on);
    for (QLineEdit* f : triggerFields_) f->setReadOnly(!on);
    for (QLineEdit* f : groupViews_) f->setReadOnly(!on);
    if (learnButton_) learnButton_->setEnabled(on);
}

QLineEdit* GridView::triggerField(int tag) const {
    for (QLineEdit* f : triggerFields_)
        if (f->property("tag").toInt() == tag) return f;
    return nullptr;
}

void GridView::updateTitle() {
    auto s = snapshotData();
    if (!s) return;
    // Despite the method's name, this refreshes the four trigger numbers and leaves the title
    // field as it is. setText() doesn't emit editingFinished, so nothing is written back to the
    // snapshot.
    const int values[4] = {s->midiB1(), s->midiB2(), s->midiCommand(), s->midiChannel()};
    const int tags[4] = {kB1Tag, kB2Tag, kCommandTag, kChannelTag};
    for (int i = 0; i < 4; ++i)
        if (QLineEdit* f = triggerField(tags[i])) f->setText(QString::number(values[i]));
    if (learnButton_) learnButton_->setText(kLearnTitle);
}

void GridView::updateIndex() {
    // The temporary shared_ptr keeps the snapshot alive until the whole statement is done.
    if (indexButton_ && delegate_) indexButton_->setText(QString::number(delegate_->indexOf(snapshotData().get())));
}

void GridView::focusToText() {
    // Waits for the event loop and reads titleField_ only then, so a rebuild in between gives the
    // focus to the new field. Qt drops the call if the row is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (titleField_) titleField_->setFocus();
    });
}

void GridView::clickAt(double x, double y) {
    if (!delegate_ || !delegate_->editOn() || collapsed_) return;
    auto s = snapshotData();
    // Truncation goes towards zero, so without this test x = 40 would count as column 0.
    if (!s || x < kCellsLeft) return;
    // For example x = 82, y = 40 gives column 2 and k = 2, hence group 6 and cell 2006. A click in
    // the header at y = 125 gives k = 8 and group 0, which is turned away below.
    const int j = int(std::trunc((x - kCellsLeft) / kCellSize));
    const int k = int(std::trunc(y / kCellSize));
    const int g = 8 - k;
    systemLog(QStringLiteral("ch %1, gr: %2, (%3, %4), tag = %5").arg(j).arg(g).arg(x).arg(y).arg(1000 * j + g));
    const ControllerList& strips = ChannelStripManager::sharedInstance().channelStripControllers();
    // Only the columns and lines built at the last expand can be clicked.
    if (g < 1 || g > 8 || j >= int(strips.size()) || j >= columns_ || !cells_.contains(1000 * j + g)) return;
    ChannelStripController* strip = strips[size_t(j)].get();
    const std::vector<ChannelStripController*> linked = ChannelStripManager::findLinkedControllers(strip, strips);
    std::vector<ChannelSettings>& rows = s->channelSettings();
    const int64_t id = strip->model().csID();
    auto holds = [&](int64_t csID) {
        return std::any_of(rows.begin(), rows.end(), [&](const ChannelSettings& r) { return r.csID == csID && r.groupIndex == g; });
    };
    // The clicked strip alone decides the direction, and its linked strips follow even where their
    // own membership differed.
    const bool member = holds(id);
    if (!member) {
        // Entered before the loop so that holds() already sees it; no strip gets a second entry
        // for this group, even if the linked list names it again.
        rows.push_back({id, g});
        for (ChannelStripController* l : linked)
            if (!holds(l->model().csID())) rows.push_back({l->model().csID(), g});
    } else {
        std::vector<int64_t> ids{id};
        for (ChannelStripController* l : linked) ids.push_back(l->model().csID());
        // Takes out every matching entry of this group, repeats included; the strips' other groups
        // stay.
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const ChannelSettings& r) {
                                      return r.groupIndex == g && std::find(ids.begin(), ids.end(), r.csID) != ids.end();
                                  }),
                   rows.end());
    }
    // Redraw the cells of the strip and of its link group in this line.
    std::vector<int> changed{1000 * j + g};
    // "None" and an empty name mean no link here; otherwise all unlinked strips would change
    // colour together.
    const QString link = strip->model().linkGroup();
    if (link != QStringLiteral("None") && !link.isEmpty())
        for (size_t m = 0; m < strips.size(); ++m)
            if (strips[m]->model().linkGroup() == link) changed.push_back(1000 * int(m) + g);
    for (int number : changed) {
        // Strips that had no column at the last expand have no cell to recolour.
        if (!cells_.contains(number)) continue;
        // member is the state before the click, so a former member turns light.
        if (member)
            dark_.remove(number);
        else
            dark_.insert(number);
    }
    update();
}

void GridView::hoverAt(double x, double y) {
    if (!hover_) return;
    const int g = 8 - int(std::trunc(y / kCellSize));
    // y < 0 needs its own test, because -3 / 15 truncates to 0 and would pass for group 8.
    if (x < kCellsLeft || g < 1 || y < 0) {
        hover_->hide();
        return;
    }
    hover_->show();
    // Places the label 10 pixels right of the pointer, with its height centred on it.
    hover_->move(toQt(x + 10, y - 10, 100, 20).topLeft());
    auto s = snapshotData();
    if (s && g < s->groupNames().size() && hover_->text() != s->groupNames()[g]) hover_->setText(s->groupNames()[g]);
}

void GridView::groupNameChanged(QLineEdit* field) {
    // Holds names to six characters while they are being typed.
    if (field->text().size() >= 7) field->setText(field->text().left(6));
}

void GridView::fieldEdited(QLineEdit* field, bool returnKey) {
    if (!delegate_ || !delegate_->editOn()) return;
    auto s = snapshotData();
    if (!s) return;
    const int tag = field->property("tag").toInt();
    switch (tag) {
    // Text that doesn't start with a number passes 0 to the setter.
    case kB1Tag: s->setMidiB1(leadingInteger(field->text())); return;
    case kB2Tag: s->setMidiB2(leadingInteger(field->text())); return;
    case kCommandTag: s->setMidiCommand(leadingInteger(field->text())); return;
    case kChannelTag: s->setMidiChannel(leadingInteger(field->text())); return;
    default: break;
    }
    if (tag >= 1000000) {
        const auto it = std::find(groupViews_.begin(), groupViews_.end(), field);
        if (it == groupViews_.end()) return;
        const size_t i = size_t(it - groupViews_.begin());
        s->normaliseGroupNames();
        s->groupNames()[fieldGroups_[i]] = field->text();
        if (returnKey && i + 1 < groupViews_.size()) {
            // The focus moves after the key event is over. A rebuild may delete the field before
            // then, and the QPointer turns null in that case. After the last field the focus stays
            // put.
            QPointer<QLineEdit> next = groupViews_[i + 1];
            QTimer::singleShot(0, this, [next] {
                if (next) next->setFocus();
            });
        }
        return;
    }
    if (field == titleField_) {
        s->setTitle(field->text());
        if (returnKey) delegate_->nameEdited(this);
    }
}

void GridView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!collapsed_) {
        for (int number : cells_) {
            const int j = number / 1000;
            const int g = number % 1000;
            // The inverse of clickAt's sum: cell 2006 starts at x = 80 and, in an expanded row, at
            // Qt y = 95.
            const QRect r = toQt(kCellsLeft + kCellSize * j, kCellSize * (8 - g), kCellSize, kCellSize);
            p.fillRect(r, dark_.contains(number) ? QColor(Qt::darkGray) : QColor(Qt::transparent));
            p.setPen(QPen(Qt::black, 1));
            // drawRect with a one-pixel pen reaches one pixel past the given size, so the outline
            // is shortened to stay in its cell.
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
    }
    p.setPen(QPen(Qt::black, border_));
    p.setBrush(Qt::NoBrush);
    const int half = border_ / 2;
    // The pen is centred on the line, so the rectangle moves in by half the width to keep the
    // border inside the row. Width 3 gives insets of 1 at the left and top and 2 at the right and
    // bottom; an even width needs one pixel less there.
    p.drawRect(rect().adjusted(half, half, -half - 1 + (border_ % 2 == 0 ? 1 : 0), -half - 1 + (border_ % 2 == 0 ? 1 : 0)));
}

void GridView::mousePressEvent(QMouseEvent* e) {
    // Qt counts y downwards, so it is turned over before the cell sums.
    clickAt(e->position().x(), height() - e->position().y());
    QWidget::mousePressEvent(e);
}

void GridView::mouseMoveEvent(QMouseEvent* e) {
    hoverAt(e->position().x(), height() - e->position().y());
    QWidget::mouseMoveEvent(e);
}

void GridView::leaveEvent(QEvent* e) {
    // The group name goes with the mouse.
    if (hover_) hover_->hide();
    QWidget::leaveEvent(e);
}

}  // namespace ks
