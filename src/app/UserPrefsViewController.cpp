/*
 * Builds the Preferences window and its General page, and moves values between the page's widgets
 * and the shared settings. The page is filled whenever it is shown and saved when it is left,
 * either by a tab change or by hiding the window. A save checks the number fields first, then
 * stores the rest, writes the settings and brings strips, desk slot and tiles up to date. Hiding
 * the window saves the current page before "SettingsChanged" is posted, and the close buttons rely
 * on this path.
 */
#include "app/UserPrefsViewController.h"

#include "app/Alerts.h"
#include "app/DisplayPreferencesViewController.h"
#include "chat/ChatSettingsViewController.h"
#include "platform/Log.h"
#include "clients/RemoteClient.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/FileLogger.h"
#include "core/StripTile.h"
#include "core/UserSettingsManager.h"
#include "platform/NotificationCenter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include <iterator>

namespace ks {

namespace {

// Hands each tile its unchanged channel state again, which makes it refresh its look. Strips
// without a tile are skipped.
void redrawTiles() {
    for (auto& c : ChannelStripManager::sharedInstance().channelStripControllers()) {
        if (!c) continue;
        if (StripTile* v = c->view()) {
            v->updateAppearance(int(c->state().channelState()));
        }
    }
}

}  // namespace

UserPrefsViewController::UserPrefsViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("generalPreferences"));
    auto* form = new QFormLayout;
    // These three helpers create a named widget and add its row to the form, so the order of the
    // calls below is the order on screen. They capture the local form by reference and must not
    // outlive the constructor.
    auto field = [&](const QString& label, const char* name) {
        auto* f = new QLineEdit(this);
        f->setObjectName(QString::fromLatin1(name));
        form->addRow(label, f);
        return f;
    };
    auto box = [&](const QString& label, const char* name) {
        auto* b = new QCheckBox(label, this);
        b->setObjectName(QString::fromLatin1(name));
        // The checkbox carries its own text, so the row's label stays empty.
        form->addRow(QString(), b);
        return b;
    };
    auto choice = [&](const QString& label, const char* name, const QStringList& items) {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(name));
        c->addItems(items);
        form->addRow(label, c);
        return c;
    };
    rfThreshold = field(QStringLiteral("RF alert (%)"), "rfThreshold");
    batThreshold = field(QStringLiteral("Battery threshold (%)"), "batThreshold");
    batTimeThreshold = field(QStringLiteral("Battery time threshold (min)"), "batTimeThreshold");
    noSignal = field(QStringLiteral("No signal threshold (dBFS, 0 = off)"), "noSignal");
    logWarnings = box(QStringLiteral("Log warnings"), "logWarnings");
    soloOn = box(QStringLiteral("Solo mode"), "soloOn");
    hardSoloMutesAutoSolo = box(QStringLiteral("Hard solo mutes automatic solo"), "hardSoloMutesAutoSolo");
    s3532Launch = box(QStringLiteral("Scan serial receivers at launch"), "s3532Launch");
    soundDevicesLaunch = box(QStringLiteral("Scan Sound Devices receivers at launch"), "soundDevicesLaunch");
    bypassMIDI = box(QStringLiteral("Bypass MIDI"), "bypassMIDI");
    persistSelectedChannels = box(QStringLiteral("Keep selected channels"), "persistSelectedChannels");
    // The setting stores the position in the list, not the text: "Low" is 0, "Medium" 1 and "High"
    // 2. Reordering the items would change the meaning of saved settings.
    sensitivity = choice(QStringLiteral("Warning sensitivity"), "sensitivity",
                         {QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")});
    // Here too the position is stored, so the choice "1" is saved as 0 and "4" as 3.
    lowSensitivity = choice(QStringLiteral("Low level sensitivity"), "lowSensitivity",
                            {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")});
    gainMode = choice(QStringLiteral("Gain mode"), "gainMode", {QStringLiteral("Pre"), QStringLiteral("Post")});
    ksIdentifier = field(QStringLiteral("Network service word"), "ksIdentifier");
    disableAllWarnings = box(QStringLiteral("Disable all warnings"), "disableAllWarnings");
    recoverFromRF = box(QStringLiteral("Recover from RF warnings"), "recoverFromRF");
    QStringList lengths;
    // The items follow the order of kBufferLengths, because fill() and save() use the same index
    // for the list and the array.
    for (int n : UserSettingsManager::kBufferLengths) lengths << QString::number(n);
    bufferLength = choice(QStringLiteral("Buffer length (frames)"), "bufferLenght", lengths);
    logPath = field(QStringLiteral("Log file"), "logPath");
    logPath->setReadOnly(true);

    // The service word is cut back while it is typed.
    connect(ksIdentifier, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited is emitted for the user's typing but not for setText, so this correction does
        // not trigger itself. For the same reason text set by fill() is not cut here; save() cuts
        // it again.
        if (text.size() > kServiceWordLimit) ksIdentifier->setText(text.left(kServiceWordLimit));
    });

    auto* apply = new QPushButton(QStringLiteral("Apply"), this);
    apply->setObjectName(QStringLiteral("apply"));
    auto* saveAndClose = new QPushButton(QStringLiteral("Save and Close"), this);
    saveAndClose->setObjectName(QStringLiteral("saveAndClose"));
    connect(apply, &QPushButton::clicked, this, [] {
        NotificationCenter::defaultCenter().post(QStringLiteral("SettingsChanged"));
        redrawTiles();
    });
    connect(saveAndClose, &QPushButton::clicked, this, [this] {
        NotificationCenter::defaultCenter().post(QStringLiteral("SettingsChanged"));
        redrawTiles();
        emit closeRequested();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(apply);
    buttons->addWidget(saveAndClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
}

// Filled on every show, including a return from another tab, so the fields start from the stored
// settings and not from text left over from before.
void UserPrefsViewController::showEvent(QShowEvent* e) {
    fill();
    QWidget::showEvent(e);
}

void UserPrefsViewController::fill() {
    const UserSettingsManager& s = UserSettingsManager::sharedInstance();
    logPath->setText(FileLogger::logFile());
    auto set = [](QCheckBox* b, bool on) { b->setCheckState(on ? Qt::Checked : Qt::Unchecked); };
    set(logWarnings, s.logWarnings);
    set(soloOn, s.soloOn);
    set(hardSoloMutesAutoSolo, s.hardSoloMutesAutoSolo);
    set(s3532Launch, s.s3532Launch);
    set(soundDevicesLaunch, s.soundDevicesLaunch);
    set(bypassMIDI, s.bypassMIDI);
    set(persistSelectedChannels, s.persistSelectedChannels);
    set(disableAllWarnings, s.disableAllWarnings);
    set(recoverFromRF, s.rfRecover);
    // Cleared first, so a stored length that is not in the table shows as no choice instead of the
    // previous one. save() then leaves that length alone.
    bufferLength->setCurrentIndex(-1);
    for (int i = 0; i < int(std::size(UserSettingsManager::kBufferLengths)); ++i)
        if (UserSettingsManager::kBufferLengths[i] == s.bufferLength) bufferLength->setCurrentIndex(i);
    sensitivity->setCurrentIndex(s.warningSensitivity);
    lowSensitivity->setCurrentIndex(s.lowSensitivity);
    gainMode->setCurrentIndex(s.gainMode.load());
    rfThreshold->setText(QString::number(s.rfThreshold));
    batThreshold->setText(QString::number(s.batThreshold));
    batTimeThreshold->setText(QString::number(s.batTimeThreshold));
    noSignal->setText(QString::number(s.noSignalThreshold));
    ksIdentifier->setText(s.ksIdentifier);
    // From here on the widgets hold real settings, and save() may write them back.
    loaded_ = true;
}

// Returns false only when a number field is refused; the settings are then not written and the
// strips not updated. The caller gets true if the page was never filled.
bool UserPrefsViewController::save() {
    // Before the first fill() the number fields are empty and would raise an alert, and the unset
    // checkboxes would overwrite the stored settings.
    if (!loaded_) return true;
    UserSettingsManager& s = UserSettingsManager::sharedInstance();
    // One row per number field: where the text is read, which setting it goes to, the accepted
    // range and the text shown when it is refused. The setting pointers lead straight into the
    // shared settings, so storing through them takes effect at once.
    struct Threshold {
        QLineEdit* field;
        int* setting;
        bool (*fits)(int);
        const char* alert;
    };
    // The limits are inclusive: an RF alert of 20 or 80 passes, 19 and 81 do not. The no signal
    // threshold also accepts 0, which means off, although it lies outside the range: -60 and 0
    // pass, -59 does not.
    const Threshold thresholds[] = {
        {rfThreshold, &s.rfThreshold, [](int v) { return v >= 20 && v <= 80; }, "RF alert must be between 20 % and 80 %"},
        {batThreshold, &s.batThreshold, [](int v) { return v >= 1 && v <= 99; },
         "Battery threshold must be between 1 % and 99 %"},
        {batTimeThreshold, &s.batTimeThreshold, [](int v) { return v >= 1 && v <= 780; },
         "Battery time threshold must be between 1 and 780 minutes"},
        {noSignal, &s.noSignalThreshold, [](int v) { return v == 0 || (v >= -180 && v <= -60); },
         "No signal threshold must be between -180 dBFS and -60 dBFS"},
    };
    for (const Threshold& t : thresholds) {
        bool ok = false;
        // Spaces around the number are allowed, so " 45 " gives 45. Empty text or "4.5" is not a
        // whole number and is refused with the same alert as a value out of range.
        const int v = t.field->text().trimmed().toInt(&ok);
        if (!ok || !t.fits(v)) {
            Alerts::current().alert(this, QString::fromUtf8(t.alert));
            return false;
        }
        *t.setting = v;
    }
    auto on = [](QCheckBox* b) { return b->checkState() == Qt::Checked; };
    s.logWarnings = on(logWarnings);
    s.soloOn = on(soloOn);
    s.hardSoloMutesAutoSolo = on(hardSoloMutesAutoSolo);
    s.s3532Launch = on(s3532Launch);
    s.soundDevicesLaunch = on(soundDevicesLaunch);
    s.bypassMIDI = on(bypassMIDI);
    s.persistSelectedChannels = on(persistSelectedChannels);
    // An index of -1 means nothing is chosen; the stored value is then kept, because -1 is not a
    // valid position.
    if (sensitivity->currentIndex() >= 0) s.warningSensitivity = sensitivity->currentIndex();
    if (lowSensitivity->currentIndex() >= 0) s.lowSensitivity = lowSensitivity->currentIndex();
    if (gainMode->currentIndex() >= 0) s.gainMode.store(gainMode->currentIndex());
    // Cut once more, since a word placed in the field by fill() did not pass through the typing
    // limit.
    s.ksIdentifier = ksIdentifier->text().left(kServiceWordLimit);
    s.disableAllWarnings = on(disableAllWarnings);
    s.rfRecover = on(recoverFromRF);
    // The restart alert appears only when the chosen length differs from the stored one, so saving
    // the page again without a change stays quiet.
    const int i = bufferLength->currentIndex();
    if (i >= 0 && i < int(std::size(UserSettingsManager::kBufferLengths)) &&
        UserSettingsManager::kBufferLengths[i] != s.bufferLength) {
        s.bufferLength = UserSettingsManager::kBufferLengths[i];
        Alerts::current().alert(
            this, QStringLiteral("Please restart Kestrune after changing buffer length to %1.").arg(s.bufferLength));
    }
    s.saveSettings();
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    // The strips are updated after the settings are stored, so that they work from the new values.
    for (auto& c : csm.channelStripControllers())
        if (c) c->update();
    // The desk's slot keeps its own solo flag, which has to follow the setting just saved. Other
    // client slots keep theirs.
    if (RemoteClient* master = RemoteClientManager::sharedInstance().client(RemoteClientManager::MasterClientSlot))
        master->setSoloOn(s.soloOn);
    redrawTiles();
    return true;
}

SettingsTabViewController::SettingsTabViewController(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("preferencesWindow"));
    setWindowTitle(QStringLiteral("Preferences"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    tabs_ = new QTabWidget(this);
    // The pages are created without a parent; addTab gives them to the tab widget, which then
    // deletes them.
    general_ = new UserPrefsViewController;
    tabs_->addTab(general_, QStringLiteral("General"));
    connect(general_, &UserPrefsViewController::closeRequested, this, &QWidget::close);
    display_ = new DisplayPreferencesViewController;
    tabs_->addTab(display_, QStringLiteral("Display"));
    connect(display_, &DisplayPreferencesViewController::closeRequested, this, &QWidget::close);
    chat_ = new ChatSettingsViewController;
    tabs_->addTab(chat_, QStringLiteral("Chat"));
    chat_->setCloseHandler([this] { close(); });
    // Connected after the pages are added, because adding the first tab already emits
    // currentChanged and would count as leaving a page. The signal carries only the new index, so
    // the old one is remembered: going from General (0) to Chat (2) saves page 0 and then stores
    // 2.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        panelLeft(tabs_->widget(currentIndex_));
        currentIndex_ = index;
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
}

// Panels added here have no save step of their own in panelLeft(), so they must store their values
// themselves.
void SettingsTabViewController::addPanel(QWidget* panel, const QString& title) { tabs_->addTab(panel, title); }

// Pages are told apart by pointer, so an added panel or null matches none of them and nothing
// happens.
void SettingsTabViewController::panelLeft(QWidget* panel) {
    if (panel == general_) general_->save();
    if (panel == display_) {
        systemLog(QStringLiteral("Closing display preferences"));
        display_->save();
    }
    // Before "SettingsChanged" goes out, so its readers see the new values.
    if (panel == chat_) chat_->leave();
}

// Closing the window changes no tab, so the page still in front is saved here.
void SettingsTabViewController::hideEvent(QHideEvent* e) {
    panelLeft(tabs_->currentWidget());
    NotificationCenter::defaultCenter().post(QStringLiteral("SettingsChanged"));
    QWidget::hideEvent(e);
}

}  // namespace ks
