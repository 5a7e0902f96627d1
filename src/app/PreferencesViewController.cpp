/*
 * Lets the operator pick an input and an output device, then hands their identifiers to a
 * delegate, with the previous show's path when that was asked for. The first show event fills the
 * lists from the device source and the stored preferences, and may start a countdown. Confirm,
 * Previous and the end of the countdown all meet in confirm(), which queries the devices afresh,
 * checks their sample rates and calls the delegate. From then on handedOver_ stays set, which
 * blocks a second hand-over and allows the window to close. The handlers and the delegate must be
 * in place before the first showing, since set-up runs only once.
 */
#include "app/PreferencesViewController.h"

#include "app/Alerts.h"
#include "views/Fonts.h"
#include "app/AudioSetupLauncher.h"
#include "app/HeaderText.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>

namespace ks {

namespace {

// The arguments are the input rate and name, then the output rate and name; the names must be
// passed as UTF-8 char pointers, which is what asprintf expects for %s.
constexpr const char* kRateAlert =
    "Sample rates of the input and output devices needs to be equal. 48kHz or 96kHz are currently supported. "
    "Now %.02f Hz for %s and %.02f Hz for %s";

// A null device gets a readable name, so the rate alert can also report a side with no selection,
// as 0.00 Hz for (none).
QString shownName(const AudioDeviceRecord* d) { return d ? d->name : QStringLiteral("(none)"); }

}  // namespace

PreferencesViewController::PreferencesViewController(AudioDeviceSource devices, QWidget* parent)
    : QDialog(parent), devices_(std::move(devices)) {
    // No close, minimise or zoom buttons: the window ends through its own buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    if (parent) setWindowModality(Qt::WindowModal);
    setWindowTitle("Audio Devices");
    setObjectName("audioDeviceWindow");

    auto* heading = new QLabel("Choose the audio devices of the show", this);
    heading->setFont(fonts::nexaBold(17));

    inputDevices_ = new QComboBox(this);
    outputDevices_ = new QComboBox(this);
    inputDevices_->setMinimumWidth(280);
    outputDevices_->setMinimumWidth(280);
    auto* form = new QFormLayout;
    form->addRow("Input device:", inputDevices_);
    form->addRow("Output device:", outputDevices_);

    launchButton_ = new QCheckBox("Launch automatically after", this);
    launchTime_ = new QLineEdit(this);
    launchTime_->setFixedWidth(48);
    launchTime_->setAlignment(Qt::AlignRight);
    auto* launchRow = new QHBoxLayout;
    launchRow->addWidget(launchButton_);
    launchRow->addWidget(launchTime_);
    launchRow->addWidget(new QLabel("seconds with the previous show", this));
    launchRow->addStretch(1);

    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName("statusLabel");
    statusLabel_->setMinimumHeight(22);

    audioSetupButton_ = new QPushButton("Audio Setup…", this);
    advancedButton_ = new QPushButton("Advanced…", this);
    advancedButton_->setVisible(false);
    quitButton_ = new QPushButton("Quit", this);
    cancelButton_ = new QPushButton("Cancel", this);
    previousButton_ = new QPushButton("Previous Show", this);
    confirmButton_ = new QPushButton("Confirm", this);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would press
    // whichever has the focus. With that off, Enter goes to Confirm.
    for (QPushButton* b : {audioSetupButton_, advancedButton_, quitButton_, cancelButton_, previousButton_})
        b->setAutoDefault(false);
    confirmButton_->setDefault(true);
    previousButton_->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(audioSetupButton_);
    buttons->addWidget(advancedButton_);
    buttons->addStretch(1);
    buttons->addWidget(quitButton_);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(previousButton_);
    buttons->addWidget(confirmButton_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(heading);
    layout->addLayout(form);
    layout->addLayout(launchRow);
    layout->addWidget(statusLabel_);
    layout->addLayout(buttons);

    autoTimer_ = new QTimer(this);
    // A coarse timer, Qt's default, may drift by about five percent; the precise type keeps the
    // steps close to the set interval.
    autoTimer_->setTimerType(Qt::PreciseTimer);
    connect(autoTimer_, &QTimer::timeout, this, &PreferencesViewController::countdownTick);

    connect(confirmButton_, &QPushButton::clicked, this, &PreferencesViewController::confirmClicked);
    connect(previousButton_, &QPushButton::clicked, this, &PreferencesViewController::previousClicked);
    connect(cancelButton_, &QPushButton::clicked, this, &PreferencesViewController::cancelClicked);
    connect(quitButton_, &QPushButton::clicked, this, &PreferencesViewController::quitClicked);
    connect(audioSetupButton_, &QPushButton::clicked, this, &PreferencesViewController::audioPreferencesClicked);
    connect(advancedButton_, &QPushButton::clicked, this, &PreferencesViewController::advancedClicked);
    // clicked() comes from the operator alone, unlike toggled(). So the setChecked() in setUpOnce
    // neither writes the preference back nor stops the countdown about to start.
    connect(launchButton_, &QCheckBox::clicked, this, &PreferencesViewController::launchChanged);
    // Typing in the seconds field stops the countdown at once; the value is
    // taken when the editing ends.
    connect(launchTime_, &QLineEdit::textEdited, this, [this] { stopCountdown(); });
    // editingFinished also comes when the field merely loses focus. The modified flag is true only
    // after typing, and clearing it keeps one edit from being handled twice, for instance on Enter
    // and again on leaving the field.
    connect(launchTime_, &QLineEdit::editingFinished, this, [this] {
        if (launchTime_->isModified()) {
            launchTime_->setModified(false);
            secondsChanged();
        }
    });
}

PreferencesViewController::~PreferencesViewController() { stopCountdown(); }

void PreferencesViewController::setAdvancedHandler(std::function<void(PreferencesViewController*)> handler) {
    advanced_ = std::move(handler);
    advancedButton_->setVisible(bool(advanced_));
}

UserDefaults& PreferencesViewController::defaults() const {
    return defaults_ ? *defaults_ : UserDefaults::standard();
}

bool PreferencesViewController::clientMode() const {
    if (clientMode_) return clientMode_();
    return UserSettingsManager::sharedInstance().actAsClient;
}

bool PreferencesViewController::isCountingDown() const { return autoTimer_->isActive(); }

void PreferencesViewController::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    setUpOnce();
}

// The suffix is compared with case and without its dot, and the file must exist now. An empty
// result means that there is no show to reopen.
QString PreferencesViewController::qualifyingPreviousShowFile() const {
    const QString path = defaults().value("PreviousShowFile").toString();
    if (path.isEmpty()) return {};
    QFileInfo info(path);
    if (info.suffix() != "ksf2" || !info.exists()) return {};
    return path;
}

// Show events come again whenever the window is shown anew. Without the flag, each one would
// rebuild the lists, lose the operator's selection and possibly restart the countdown.
void PreferencesViewController::setUpOnce() {
    if (setUpDone_) return;
    setUpDone_ = true;

    inputDevices_->clear();
    outputDevices_->clear();

    UserDefaults& d = defaults();
    // The keys are tested first, so a preference never stored leaves the field blank and the box
    // unticked instead of showing a made-up 0.
    if (d.contains("autoLaunchTime")) launchTime_->setText(QString::number(d.intValue("autoLaunchTime")));
    if (d.contains("autoLaunch")) launchButton_->setChecked(d.intValue("autoLaunch") != 0);

    previousQualifies_ = !qualifyingPreviousShowFile().isEmpty();
    previousButton_->setEnabled(false);

    const PlistValue storedIn = d.value("InputDeviceUID");
    const PlistValue storedOut = d.value("OutputDeviceUID");
    // The stored pair counts only when the show file qualifies, both values are strings and both
    // devices are present. It then replaces the identifiers given through the setters; otherwise
    // those remain the preselection.
    if (previousQualifies_ && storedIn.isString() && storedOut.isString() &&
        defaultDevicesFound(storedIn.toString(), storedOut.toString())) {
        inDeviceUID_ = storedIn.toString();
        outDeviceUID_ = storedOut.toString();
        previousButton_->setEnabled(true);
        const int64_t seconds = d.intValue("autoLaunchTime", 0);
        // The countdown needs permission from the caller, the ticked box and a stored time from 5
        // to 100. A stored 3 starts nothing. The time is compared as 64 bits, so the cast to int
        // below can't cut it.
        if (autoLaunchAllowed_ && d.boolValue("autoLaunch") && d.contains("autoLaunchTime") &&
            seconds >= kMinLaunchTime && seconds <= kMaxLaunchTime) {
            // With 10 stored and the usual interval, the first tick comes after one second and
            // shows 9; the tenth reaches 0 and launches.
            timeLeft_ = int(seconds);
            autoTimer_->start(countdownMs_);
        }
    }

    // The lists are filled only after the stored identifiers have been taken over, because these
    // decide the selected rows. applyClientMode comes last and settles which controls are enabled.
    fillList(inputDevices_, true, inDeviceUID_);
    fillList(outputDevices_, false, outDeviceUID_);
    applyClientMode();
}

// Adds the devices that have channels in the wanted direction, with the identifier as item data
// for findDevice. The row to select is counted in the filtered list: if the first of three devices
// has no inputs, the third is row 1 of the input list. The first match wins; with no match row 0
// is selected, and an empty list gets -1.
void PreferencesViewController::fillList(QComboBox* list, bool inputs, const QString& selectUID) {
    const QList<AudioDeviceRecord> devices = devices_ ? devices_() : QList<AudioDeviceRecord>{};
    int selected = -1;
    for (const AudioDeviceRecord& dev : devices) {
        if ((inputs ? dev.inputChannels : dev.outputChannels) <= 0) continue;
        list->addItem(dev.name, dev.uid);
        if (selected < 0 && !selectUID.isEmpty() && dev.uid == selectUID) selected = list->count() - 1;
    }
    list->setCurrentIndex(selected >= 0 ? selected : (list->count() > 0 ? 0 : -1));
}

// A client needs only an output device, so the input list and Previous are switched off. Both
// branches set every control they share, so the method can run again after the mode has changed in
// either direction.
void PreferencesViewController::applyClientMode() {
    if (clientMode()) {
        inputDevices_->setEnabled(false);
        previousButton_->setEnabled(false);
        outputDevices_->setEnabled(true);
        confirmButton_->setText("Start client");
    } else {
        inputDevices_->setEnabled(true);
        outputDevices_->setEnabled(true);
        previousButton_->setEnabled(previousQualifies_);
        confirmButton_->setText("Confirm");
    }
}

void PreferencesViewController::windowClosed() {
    // After the advanced sheet: the Previous button follows the client mode
    // (enabled outside it whenever a previous show file exists).
    applyClientMode();
}

// Asks the device source again instead of reading the lists, so it also notices devices that
// appeared or vanished since set-up. One device with channels both ways can satisfy both sides.
bool PreferencesViewController::defaultDevicesFound(const QString& inputUID, const QString& outputUID) const {
    const QList<AudioDeviceRecord> devices = devices_ ? devices_() : QList<AudioDeviceRecord>{};
    bool inFound = false;
    bool outFound = false;
    for (const AudioDeviceRecord& dev : devices) {
        if (dev.inputChannels > 0) {
            systemLog("FOUND " + dev.uid);
            if (dev.uid == inputUID) inFound = true;
        }
        if (dev.outputChannels > 0) {
            systemLog("FOUND " + dev.uid);
            if (dev.uid == outputUID) outFound = true;
        }
    }
    return inFound && outFound;
}

void PreferencesViewController::countdownTick() {
    // The count drops before it is shown and signalled, so the label and listeners also get the
    // final 0.
    --timeLeft_;
    statusLabel_->setText(header::countdownText(timeLeft_));
    emit countdownTicked(timeLeft_);
    if (timeLeft_ >= 1) return;
    // The timer is stopped before anything else happens; otherwise it would tick on below zero
    // while the alert is open.
    stopCountdown();
    // The devices may have changed since the countdown began, so their presence is checked once
    // more before launching.
    const QString in = defaults().stringValue("InputDeviceUID");
    const QString out = defaults().stringValue("OutputDeviceUID");
    if (defaultDevicesFound(in, out)) {
        previousClicked();
    } else {
        Alerts::current().alert(this, QString("Audio devices not yet available (%1 - %2)!").arg(in, out));
    }
}

void PreferencesViewController::stopCountdown() {
    if (autoTimer_) autoTimer_->stop();
}

// Stores the choice as 1 or 0. Ticking the box doesn't start a countdown in this window; the
// preference is read at the next window's set-up.
void PreferencesViewController::launchChanged(bool on) {
    defaults().setValue("autoLaunch", PlistValue::integer(on ? 1 : 0));
    defaults().synchronize();
    stopCountdown();
    systemLog(QString::asprintf("state %d", on ? 1 : 0));
}

// Text after the digits is ignored: " 12s" gives 12, "-7" gives -7, and "abc" or a lone sign gives
// 0.
int PreferencesViewController::leadingInt(const QString& text) {
    int i = 0;
    const int n = text.size();
    while (i < n && text[i].isSpace()) ++i;
    bool negative = false;
    // The index moves past either sign, but only a minus sets the flag.
    if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i].unicode() - '0');
        // Holding the value at INT_MAX + 1 keeps the next multiplication by ten well inside long
        // long, however many digits follow. "99999999999" then ends as INT_MAX, and with a minus
        // in front as exactly INT_MIN.
        if (value > INT_MAX) value = INT_MAX + 1LL;
        ++i;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}

void PreferencesViewController::secondsChanged() {
    const QString text = launchTime_->text();
    systemLog("val = " + text);
    const int value = leadingInt(text);
    // Only a value from 5 to 100 reaches the store, the range setUpOnce asks for before it counts
    // down. Outside it the field shows the nearer limit: 3 turns into 5, and 250 into 100.
    if (value < kMinLaunchTime) {
        launchTime_->setText(QString::number(kMinLaunchTime));
    } else if (value > kMaxLaunchTime) {
        launchTime_->setText(QString::number(kMaxLaunchTime));
    } else {
        defaults().setValue("autoLaunchTime", PlistValue::integer(value));
        defaults().synchronize();
    }
    stopCountdown();
}

// Goes through the same device and rate checks as Confirm; only the path differs. The devices
// handed over are the ones selected in the lists.
void PreferencesViewController::previousClicked() { confirm(defaults().stringValue("PreviousShowFile")); }

void PreferencesViewController::confirmClicked() { confirm(QString()); }

void PreferencesViewController::cancelClicked() {
    // Nothing is handed over and the window stays: the engine is never left
    // half started. Quit is the way out without a choice.
    stopCountdown();
}

// QDialog::reject() would hide the window. Overriding it keeps Escape from leaving the program
// without a device choice.
void PreferencesViewController::reject() { cancelClicked(); }

// Before a choice is handed over, a close request counts as Cancel, and ignoring the event makes
// Qt keep the window open.
void PreferencesViewController::closeEvent(QCloseEvent* event) {
    if (handedOver_) {
        QDialog::closeEvent(event);
        return;
    }
    cancelClicked();
    event->ignore();
}

void PreferencesViewController::quitClicked() {
    stopCountdown();
    systemLog("Quit from the audio device window");
    if (quit_)
        quit_();
    else
        QCoreApplication::exit(0);
}

void PreferencesViewController::audioPreferencesClicked() {
    if (audioSetup_)
        audioSetup_();
    else
        launchAudioSetupUtility(this);
}

void PreferencesViewController::advancedClicked() {
    if (advanced_) advanced_(this);
}

// The result points into the list passed in, so it is valid only as long as the caller keeps that
// list unchanged. Null means that nothing is selected or that the selected device is gone.
const AudioDeviceRecord* PreferencesViewController::findDevice(const QList<AudioDeviceRecord>& devices,
                                                               const QComboBox* list, bool inputs) const {
    if (list->currentIndex() < 0) return nullptr;
    const QString uid = list->currentData().toString();
    const QString title = list->currentText();
    auto offers = [inputs](const AudioDeviceRecord& d) { return (inputs ? d.inputChannels : d.outputChannels) > 0; };
    // By identifier, so two interfaces of one model are told apart and a
    // device that went away is never swapped for another of the same name;
    // by the name shown only for an entry without an identifier.
    for (const AudioDeviceRecord& d : devices) {
        if (!offers(d)) continue;
        if (uid.isEmpty() ? d.name == title : d.uid == uid) return &d;
    }
    return nullptr;
}

// The one way out with a choice. A client hands over its output device without a rate check;
// otherwise both devices must be present and run at the same supported rate. If the check fails,
// an alert names both rates and the window stays open for another try.
void PreferencesViewController::confirm(const QString& path) {
    if (handedOver_) return;
    // This fresh list must live to the end of the method, because in and out point into it.
    const QList<AudioDeviceRecord> devices = devices_ ? devices_() : QList<AudioDeviceRecord>{};
    const AudioDeviceRecord* in = findDevice(devices, inputDevices_, true);
    const AudioDeviceRecord* out = findDevice(devices, outputDevices_, false);
    const QString inUID = in ? in->uid : QString();
    const QString outUID = out ? out->uid : QString();
    const double inRate = in ? in->sampleRate : 0.0;
    const double outRate = out ? out->sampleRate : 0.0;

    // The delegate may destroy this window during its call. The guarded pointer then turns null,
    // and done() isn't called on a dead object.
    QPointer<PreferencesViewController> self(this);
    if (clientMode()) {
        finish();
        if (delegate_) delegate_->startClient(outUID);
        if (self) done(QDialog::Accepted);
        return;
    }
    // In single precision tiny differences vanish: 48000.001 becomes 48000 and passes. 44100 on
    // both sides is equal but unsupported, and 48000 against 96000 is unequal, so both are
    // refused.
    const float a = float(inRate);
    const float b = float(outRate);
    if (in && out && a == b && (a == 48000.0f || a == 96000.0f)) {
        // Marked as handed over before the delegate is called, so a confirm arriving during that
        // call returns at once.
        finish();
        if (delegate_) delegate_->devicesChanged(inUID, outUID, path);
        if (self) done(QDialog::Accepted);
        return;
    }
    Alerts::current().alert(this, QString::asprintf(kRateAlert, inRate, shownName(in).toUtf8().constData(), outRate,
                                                    shownName(out).toUtf8().constData()));
}

// The flag is not reset anywhere in this class; another choice needs a new window.
void PreferencesViewController::finish() {
    handedOver_ = true;
    stopCountdown();
}

}  // namespace ks
