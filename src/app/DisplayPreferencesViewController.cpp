/*
 * Shows the display settings in a form and writes them back on request. The colours and the line
 * thickness live in the user defaults and are read through ColorHelper; the other values live in
 * UserSettingsManager. Showing the page fills the controls, and edits stay in them until save()
 * stores everything and refreshes the strips. The reset acts on part of the settings at once,
 * without waiting for a save.
 */
#include "app/DisplayPreferencesViewController.h"

#include "core/ChannelStripManager.h"
#include "core/ColorHelper.h"
#include "core/StripTile.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "views/ChannelStrip.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace ks {

// One index ties a colour together: these keys, the names and labels in the constructor, the list
// in fillColors() and colors_ all have to keep the same order.
const char* const DisplayPreferencesViewController::kColorKeys[kWellCount] = {
    "colorForAudio", "colorForRF", "colorForRFA", "colorForRFB", "colorForChannelStripBorder"};

DisplayPreferencesViewController::DisplayPreferencesViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("displayPreferences"));
    auto* form = new QFormLayout;
    const char* names[kWellCount] = {"audioColor", "rfColor", "rfAColor", "rfBColor", "channelStripBorderColor"};
    const QString labels[kWellCount] = {QStringLiteral("Audio curve"), QStringLiteral("RF curve"),
                                        QStringLiteral("RF A curve"), QStringLiteral("RF B curve"),
                                        QStringLiteral("Tile border")};
    for (int i = 0; i < kWellCount; ++i) {
        wells[i] = new QPushButton(this);
        wells[i]->setObjectName(QString::fromLatin1(names[i]));
        wells[i]->setFixedSize(64, 24);
        // The index is captured by value, as the loop variable is gone by the time of a click.
        connect(wells[i], &QPushButton::clicked, this, [this, i] {
            const QColor c = QColorDialog::getColor(colors_[i], this);
            // A cancelled colour dialog returns an invalid colour, and the well then keeps the one
            // it has.
            if (c.isValid()) setWellColor(i, c);
        });
        form->addRow(labels[i], wells[i]);
    }
    // Makes a named list box with its form row and returns it. The captures by reference are fine
    // because it is called only inside this constructor.
    auto choice = [&](const QString& label, const char* name, const QStringList& items) {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(name));
        c->addItems(items);
        form->addRow(label, c);
        return c;
    };
    lineThickness = choice(QStringLiteral("Curve line"), "lineThickness",
                           {QStringLiteral("1 pt"), QStringLiteral("2 pt"), QStringLiteral("3 pt"), QStringLiteral("4 pt")});
    QStringList widths;
    // Item 0 is "1 pt", so the stored width is the item index plus 1; fill() and save() convert
    // between the two.
    for (int i = 1; i <= kBorderEntries; ++i) widths << QStringLiteral("%1 pt").arg(i);
    channelStripBorderWidth = choice(QStringLiteral("Tile border width"), "channelStripBorderWidth", widths);
    titleShow = choice(QStringLiteral("Tile title shows"), "titleShow",
                       {QStringLiteral("Channel name"), QStringLiteral("Performer role"), QStringLiteral("Performer name"),
                        QStringLiteral("Receiver name")});
    playerOpacity = new QSlider(Qt::Horizontal, this);
    playerOpacity->setObjectName(QStringLiteral("playerOpacity"));
    playerOpacity->setRange(0, 100);
    form->addRow(QStringLiteral("Picture opacity"), playerOpacity);
    flipChannelStripLabels = new QCheckBox(QStringLiteral("Flip tile layout"), this);
    flipChannelStripLabels->setObjectName(QStringLiteral("flipChannelStripLabels"));
    form->addRow(QString(), flipChannelStripLabels);

    auto* reset = new QPushButton(QStringLiteral("Reset to defaults"), this);
    reset->setObjectName(QStringLiteral("resetToDefaults"));
    auto* apply = new QPushButton(QStringLiteral("Apply"), this);
    auto* saveAndClose = new QPushButton(QStringLiteral("Save and Close"), this);
    connect(reset, &QPushButton::clicked, this, &DisplayPreferencesViewController::resetToDefaults);
    connect(apply, &QPushButton::clicked, this, &DisplayPreferencesViewController::save);
    connect(saveAndClose, &QPushButton::clicked, this, [this] {
        // Saved before the signal, so whoever closes the page on it finds the settings stored. The
        // page does not close itself.
        save();
        emit closeRequested();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(reset);
    buttons->addStretch();
    buttons->addWidget(apply);
    buttons->addWidget(saveAndClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch();
    layout->addLayout(buttons);
}

QColor DisplayPreferencesViewController::wellColor(int well) const { return colors_[well]; }

void DisplayPreferencesViewController::setWellColor(int well, const QColor& color) {
    colors_[well] = color;
    // Wells hold opaque colours only. The style sheet uses name(), which has no alpha part, so the
    // button shows exactly what save() will store.
    colors_[well].setAlphaF(1.0f);
    wells[well]->setStyleSheet(QStringLiteral("background-color: %1;").arg(colors_[well].name()));
}

void DisplayPreferencesViewController::showEvent(QShowEvent* e) {
    // Reads the stored values at each showing, so edits that were not saved are gone when the page
    // is shown again.
    fill();
    QWidget::showEvent(e);
}

void DisplayPreferencesViewController::fillColors() {
    const ColorHelper::Rgb rgb[kWellCount] = {ColorHelper::colorForAudio(), ColorHelper::colorForRF(),
                                              ColorHelper::colorForRFA(), ColorHelper::colorForRFB(),
                                              ColorHelper::colorForChannelStripBorder()};
    for (int i = 0; i < kWellCount; ++i) setWellColor(i, ColorHelper::colorForArray(rgb[i]));
    // The thickness is a float, so it is matched to an item within 0.1: 2.0 selects item 1, "2
    // pt". A value such as 2.5 matches none and leaves the selection as it was.
    const float t = ColorHelper::lineThickness();
    for (int i = 0; i < 4; ++i)
        if (std::fabs(t - float(i + 1)) < 0.1f) lineThickness->setCurrentIndex(i);
}

void DisplayPreferencesViewController::fill() {
    const UserSettingsManager& s = UserSettingsManager::sharedInstance();
    fillColors();
    // A stored width outside the list leaves the box unchanged. Width 3 selects item 2.
    if (s.channelStripBorder >= 1 && s.channelStripBorder <= channelStripBorderWidth->count())
        channelStripBorderWidth->setCurrentIndex(s.channelStripBorder - 1);
    // Unlike the width, the title choice is stored as the item index itself, with no offset.
    if (s.titleShows >= 0 && s.titleShows < titleShow->count()) titleShow->setCurrentIndex(s.titleShows);
    playerOpacity->setValue(s.showImages);
    flipChannelStripLabels->setChecked(s.flipChannelStrip);
}

void DisplayPreferencesViewController::save() {
    // Writes all the colours, changed or not, so after a save each one has a stored value of its
    // own.
    for (int i = 0; i < kWellCount; ++i) ColorHelper::saveColorForKey(QString::fromLatin1(kColorKeys[i]), colors_[i]);
    UserDefaults& d = UserDefaults::standard();
    // An index of -1 means no selection; without the test it would be stored as a thickness of 0.
    // Item 1 is stored as 2.0.
    if (lineThickness->currentIndex() >= 0)
        d.setValue(QStringLiteral("lineThickness"), PlistValue::real(lineThickness->currentIndex() + 1.0));
    d.synchronize();
    UserSettingsManager& s = UserSettingsManager::sharedInstance();
    s.showImages = playerOpacity->value();
    if (channelStripBorderWidth->currentIndex() >= 0) s.channelStripBorder = channelStripBorderWidth->currentIndex() + 1;
    if (titleShow->currentIndex() >= 0) s.titleShows = titleShow->currentIndex();
    s.flipChannelStrip = flipChannelStripLabels->isChecked();
    s.saveSettings();
    // Comes after the new colours are stored and before the strips are redrawn, so that the tiles
    // below are drawn with the new ones.
    ColorHelper::sharedInstance().updateColors();
    for (auto& c : ChannelStripManager::sharedInstance().channelStripControllers()) {
        // The list may hold empty entries, and a strip may have no view; such a strip is still
        // updated but has nothing to redraw.
        if (!c) continue;
        c->update();
        if (StripTile* v = c->view()) {
            v->updateAppearance(int(c->state().channelState()));
            // The tile lays itself out again: a changed flip moves the title,
            // the battery and the input number at once.
            if (auto* tile = dynamic_cast<ChannelStrip*>(v)) tile->redraw();
        }
    }
    // Posted last, when the settings are stored and the tiles refreshed, so an observer that reads
    // them gets the new values.
    NotificationCenter::defaultCenter().post(QStringLiteral("ChatButtonsChanged"));
}

// The stored colours and line thickness are removed at once. The border width, the flip and the
// macro count change in UserSettingsManager but are not written out here; saveSettings() is called
// in save(). The title choice and the picture opacity are left alone.
void DisplayPreferencesViewController::resetToDefaults() {
    UserDefaults& d = UserDefaults::standard();
    for (const char* key : kColorKeys) d.remove(QString::fromLatin1(key));
    d.remove(QStringLiteral("lineThickness"));
    // The keys have to be gone before this call, and the call has to come before fillColors(),
    // which asks ColorHelper for the colours it now holds.
    ColorHelper::sharedInstance().updateColors();
    // Only the colours and the thickness are read again; a full fill() would also throw away
    // unsaved title and opacity choices.
    fillColors();
    UserSettingsManager& s = UserSettingsManager::sharedInstance();
    s.channelStripBorder = 2;
    s.flipChannelStrip = false;
    s.chatMacroCount = 8;
    // Item 1 is the width of 2 set above; the two have to be changed together.
    channelStripBorderWidth->setCurrentIndex(1);
    flipChannelStripLabels->setChecked(false);
}

}  // namespace ks
