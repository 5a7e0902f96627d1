/*
 * Builds one window that serves as a live history viewer for a strip or as an editor for a
 * performer, chosen by a flag that must be set before the first show. The first show event fills
 * the widgets, registers the observers and starts two timers: the fast one repaints the chart, the
 * slow one refreshes the time labels and blinks the status line. Notifications about strips and
 * performers retarget an open viewer, while an editor keeps what was typed. The strip is held
 * weakly and looked up in the main list when needed, the performer record is shared. Closing stops
 * the timers, drops the observers and returns the monitor to live.
 */
#include "app/PlayerViewController.h"

#include "app/Alerts.h"
#include "app/LockView.h"
#include "app/WindowFrame.h"
#include "audio/KSAudioEngine.h"
#include "core/ChannelStripController.h"
#include "core/ChannelStripManager.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "performers/Player.h"
#include "performers/PlayerManager.h"
#include "platform/Log.h"
#include "platform/LongAudioRingBuffer.h"
#include "platform/UserDefaults.h"
#include "views/DragDropImageView.h"
#include "views/HistoryExport.h"
#include "views/SingleEAGLView.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace ks {

namespace {

constexpr int kSliderSteps = 100;  // the slider holds zoom × 100

// Splits whole seconds into minutes and a remainder: 125 gives m = 2 and s = 125 - 120 = 5, so "2
// m 5 s ago". Zero minutes are still written out, unlike in playbackText.
QString agoText(int seconds) {
    const int m = int(seconds / 60.0);
    const int s = seconds - 60 * m;
    return QStringLiteral("%1 m %2 s ago").arg(m).arg(s);
}

// Encodes the picture in memory. A failed write gives an empty array, which fillPerformer treats
// as no picture.
QByteArray tiffOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    if (!writer.write(image)) return {};
    return bytes;
}

// Three outcomes: without a stored value the fallback is used, a readable value gives the stored
// colour, and a value that can't be read gives an invalid QColor. setTextColor turns the invalid
// one into transparent text, so that caption disappears but keeps its place in the row.
QColor legendColor(const char* key, const ColorHelper::Rgb& fallback) {
    UserDefaults& d = UserDefaults::standard();
    if (!d.contains(QString::fromLatin1(key))) return ColorHelper::colorForArray(fallback);
    const auto rgb = ColorHelper::rgbFromArray(d.value(QString::fromLatin1(key)));
    return rgb ? ColorHelper::colorForArray(*rgb) : QColor();
}

void setTextColor(QLabel* label, const QColor& c) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, c.isValid() ? c : QColor(Qt::transparent));
    label->setPalette(pal);
}

}  // namespace

// Works in whole seconds, rounded down. A delay of 6,000,000 samples at 48,000 is t = 125, so m =
// 2 and s = 5: "PLAYING BACK 2 MIN 5 SECS AGO". Under a minute the minutes are left out. A rate of
// zero or less gives an empty text instead of a division by zero.
QString PlayerViewController::playbackText(int32_t delayInSamples, int sampleRate) {
    if (sampleRate <= 0) return {};
    const float t = float(delayInSamples) / float(sampleRate);
    const int m = int(float(int(t)) / 60.0f);
    const int s = int(t - 60.0f * float(m));
    if (m == 0) return QStringLiteral("PLAYING BACK %1 SECS AGO").arg(s);
    return QStringLiteral("PLAYING BACK %1 MIN %2 SECS AGO").arg(m).arg(s);
}

// Maps the visible part of the chart to ages, with the oldest record at the left edge and ten
// records to the second. With 3000 records S is 300; for x = 500, width = 500 and documentWidth =
// 1000, L = 150, R = 0 and M = 75, which reads "2 m 30 s ago", "1 m 15 s ago" and "Now". A right
// edge younger than one second also counts as "Now". Without a document width only the right label
// has text.
QStringList PlayerViewController::timeLabels(float x, float width, float documentWidth, int longRingBufLen) {
    if (documentWidth <= 0) return {QString(), QString(), QStringLiteral("Now")};
    const float fL = x / documentWidth;
    const float fR = (x + width) / documentWidth;
    const int S = longRingBufLen / 10;
    const int L = int(float(S) - fL * float(S));
    const int R = int(float(S) - fR * float(S));
    const int M = (L + R) / 2;
    return {agoText(L), agoText(M), R < 1 ? QStringLiteral("Now") : agoText(R)};
}

PlayerViewController::PlayerViewController(QWidget* parent) : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Floats above the normal windows.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Has to come first: the lock view is created after the other children so that it is stacked
    // above them, and the event filters below need the finished widgets.
    buildViews();
    lockView_ = new LockView(this);
    lockView_->setGeometry(0, 0, width(), 0);
    lockView_->hide();
    timer_ = new QTimer(this);
    // Ten chart repaints a second; the timer is only started by the first show.
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &PlayerViewController::drawChannels);
    flashTimer_ = new QTimer(this);
    flashTimer_->setInterval(500);
    connect(flashTimer_, &QTimer::timeout, this, &PlayerViewController::flash);
    // A resize by the operator is a burst of resize events; a quiet spell ends it.
    resizeEnd_ = new QTimer(this);
    resizeEnd_->setSingleShot(true);
    resizeEnd_->setInterval(kResizeSettleMs);
    connect(resizeEnd_, &QTimer::timeout, this, &PlayerViewController::resizeEnded);
    // A pinch lands on whatever lies under the fingers.
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
    // Return and Tab go into the name and role fields themselves.
    name_->installEventFilter(this);
    // The loop above has already reached both fields. Installing the same filter object again
    // moves it to the front in Qt and does not make it run twice.
    roleName_->installEventFilter(this);
}

// closeEvent removes the observers too; this covers a window destroyed without being closed, for
// instance together with its parent. The observers capture this, so none may outlive the window.
PlayerViewController::~PlayerViewController() {
    NotificationCenter::defaultCenter().removeObservers(this);
}

// Creates the widgets of both modes, whatever the flag says. Which of them are seen is decided
// later by setViews and setButtons, so no member pointer set here is null in either mode.
void PlayerViewController::buildViews() {
    resize(900, 560);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(38, 40, 44));
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);

    auto* root = new QVBoxLayout(this);

    // The performer: picture, name, role (the fields shown and hidden together), comments.
    dataView_ = new QWidget(this);
    // The style sheet in setViews selects this widget by its object name; with another name the
    // border and background set there would no longer apply.
    dataView_->setObjectName(QStringLiteral("dataView"));
    dataView_->setAutoFillBackground(true);
    QPalette dp = dataView_->palette();
    dp.setColor(QPalette::Window, Qt::black);
    dataView_->setPalette(dp);
    auto* data = new QHBoxLayout(dataView_);
    performerFields_ = new QWidget(dataView_);
    auto* fields = new QGridLayout(performerFields_);
    imageView_ = new DragDropImageView(performerFields_);
    imageView_->setFixedSize(128, 128);
    fields->addWidget(imageView_, 0, 0, 3, 1);
    fields->addWidget(new QLabel(QStringLiteral("Name"), performerFields_), 0, 1);
    name_ = new QLineEdit(performerFields_);
    fields->addWidget(name_, 0, 2);
    fields->addWidget(new QLabel(QStringLiteral("Role"), performerFields_), 1, 1);
    roleName_ = new QLineEdit(performerFields_);
    fields->addWidget(roleName_, 1, 2);
    browseButton_ = new QPushButton(QStringLiteral("Browse..."), performerFields_);
    fields->addWidget(browseButton_, 2, 1);
    data->addWidget(performerFields_, 1);
    comments2_ = new QPlainTextEdit(dataView_);
    comments2_->setTabChangesFocus(false);  // Tab and Return go into the text
    comments2_->setPlaceholderText(QStringLiteral("Comments"));
    data->addWidget(comments2_, 1);
    root->addWidget(dataView_);

    // Viewer only: legend, status line, time labels, zoom, follow, export, back to live.
    viewerOnly_ = new QWidget(this);
    auto* bar = new QHBoxLayout(viewerOnly_);
    bar->setContentsMargins(0, 0, 0, 0);
    showHidePlayer_ = new QPushButton(QStringLiteral("-"), viewerOnly_);
    showHidePlayer_->setFixedWidth(28);
    bar->addWidget(showHidePlayer_);
    labels_ = new QLabel(QStringLiteral("Levels:"), viewerOnly_);
    bar->addWidget(labels_);
    audioLabel_ = new QLabel(QStringLiteral("Audio"), viewerOnly_);
    antennaALabel_ = new QLabel(QStringLiteral("Antenna A"), viewerOnly_);
    antennaBLabel_ = new QLabel(QStringLiteral("Antenna B"), viewerOnly_);
    bar->addWidget(audioLabel_);
    bar->addWidget(antennaALabel_);
    bar->addWidget(antennaBLabel_);
    battery_ = new QLabel(viewerOnly_);
    battery_->setMinimumWidth(260);
    bar->addWidget(battery_, 1);
    backToLiveButton_ = new QPushButton(QStringLiteral("Back to live"), viewerOnly_);
    bar->addWidget(backToLiveButton_);
    exportButton_ = new QPushButton(QStringLiteral("Export..."), viewerOnly_);
    bar->addWidget(exportButton_);
    root->addWidget(viewerOnly_);

    scrollView_ = new EKGScrollView(this);
    scrollView_->setMinimumHeight(140);
    root->addWidget(scrollView_, 1);

    auto* times = new QHBoxLayout;
    leftLabel_ = new QLabel(this);
    middleLabel_ = new QLabel(this);
    middleLabel_->setAlignment(Qt::AlignCenter);
    rightLabel_ = new QLabel(this);
    rightLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    times->addWidget(leftLabel_, 1);
    times->addWidget(middleLabel_, 1);
    times->addWidget(rightLabel_, 1);
    root->addLayout(times);

    auto* bottom = new QHBoxLayout;
    horizontalZoom_ = new QSlider(Qt::Horizontal, this);
    // QSlider holds integers only, so zoom 1 to 8 becomes 100 to 800 and zoom() divides again: 250
    // means 2.5.
    horizontalZoom_->setRange(1 * kSliderSteps, 8 * kSliderSteps);
    horizontalZoom_->setValue(kSliderSteps);
    horizontalZoom_->setMaximumWidth(240);
    bottom->addWidget(horizontalZoom_);
    followRealTime_ = new QPushButton(QStringLiteral("Follow"), this);
    bottom->addWidget(followRealTime_);
    bottom->addStretch(1);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    saveButton_ = new QPushButton(QStringLiteral("Save"), this);
    saveButton_->setDefault(true);
    bottom->addWidget(cancelButton_);
    bottom->addWidget(saveButton_);
    root->addLayout(bottom);

    connect(saveButton_, &QPushButton::clicked, this, &PlayerViewController::okClicked);
    connect(cancelButton_, &QPushButton::clicked, this, &PlayerViewController::cancelClicked);
    connect(browseButton_, &QPushButton::clicked, this, &PlayerViewController::browseClicked);
    connect(exportButton_, &QPushButton::clicked, this, &PlayerViewController::exportClicked);
    connect(backToLiveButton_, &QPushButton::clicked, this, &PlayerViewController::backToLiveClicked);
    connect(showHidePlayer_, &QPushButton::clicked, this, &PlayerViewController::showHideClicked);
    // Connected after the initial setValue above. The other way round, building the window could
    // write a zoom to the user defaults before the stored one has been read.
    connect(horizontalZoom_, &QSlider::valueChanged, this, &PlayerViewController::horizontalZoomChanged);
    connect(followRealTime_, &QPushButton::clicked, this, &PlayerViewController::followRealTimeChanged);
    // The follow button is off while the newest end of the chart is in view.
    connect(scrollView_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        const QScrollBar* h = scrollView_->horizontalScrollBar();
        followRealTime_->setEnabled(h->value() < h->maximum());
    });
    connect(imageView_, &DragDropImageView::pictureDropped, this,
            [this](const QString& source) { setWindowTitle(source); });
}

float PlayerViewController::zoom() const { return float(horizontalZoom_->value()) / float(kSliderSteps); }

// A position outside the list gives null, so -1 is a valid way to say "no strip". In
// setChannelIndex that null empties the weak pointer.
std::shared_ptr<ChannelStripController> PlayerViewController::stripAt(int c) const {
    const ControllerList& list = ChannelStripManager::sharedInstance().channelStripControllers();
    if (c < 0 || c >= int(list.size())) return nullptr;
    return list[size_t(c)];
}

// A strip can outlive its place in the main list while someone else still holds it, so a
// successful lock() is not enough: the list is searched for the same object. Null therefore means
// either destroyed or removed.
std::shared_ptr<ChannelStripController> PlayerViewController::strip() const {
    auto held = controller_.lock();
    if (!held) return nullptr;
    for (const auto& c : ChannelStripManager::sharedInstance().channelStripControllers())
        if (c == held) return held;
    return nullptr;
}

// Looked up by id on each call, because the strip's position shifts when strips before it are
// added, removed or moved.
int PlayerViewController::channelIndex() const {
    const auto held = strip();
    return held ? ChannelStripManager::sharedInstance().indexOfChannelStripID(held->csID()) : -1;
}

// Keeps a shared pointer to the record, not the position. The record stays valid here even after
// it has left the list, which is why playerListChanged and okClicked ask the manager whether it is
// still there.
void PlayerViewController::setPlayerIndex(int p) {
    const auto& players = PlayerManager::sharedInstance().players();
    player_ = p >= 0 && p < int(players.size()) ? players[size_t(p)] : nullptr;
}

void PlayerViewController::setBatteryColor(const QColor& c) { setTextColor(battery_, c); }

void PlayerViewController::setReceiverLine(const QString& text) { battery_->setText(text); }

// The content is sized for the zoom first and scrolled second, since where the end lies depends on
// the zoomed width.
void PlayerViewController::layoutChart() {
    scrollView_->updateScrollContent(zoom());
    scrollView_->goToEnd();
}

void PlayerViewController::clearPerformer() {
    name_->clear();
    roleName_->clear();
    comments2_->clear();
    imageView_->setImage(QImage());
}

// A record without picture data sets a null image, so the picture of the performer shown before
// does not stay behind when the window is retargeted.
void PlayerViewController::fillPerformer(const Player& player) {
    name_->setText(player.name());
    roleName_->setText(player.roleName());
    comments2_->setPlainText(player.comments());
    imageView_->setImage(player.image().isEmpty() ? QImage() : DragDropImageView::decodePicture(player.image()));
}

// Prepares the window for its mode at the first show, from the flag, record and strip set before.
// Later changes of target go through showRecord, which leaves the read-only state of the fields as
// it was set here.
void PlayerViewController::setViews() {
    auto strip = this->strip();
    const int c = channelIndex();
    scrollView_->ekg()->setChanIndex(strip ? c : -1);
    systemLog(QStringLiteral("player %1").arg(player_ ? player_->displayName() : QStringLiteral("new")));
    const bool visible = strip ? strip->model().playerVisible() : false;
    showActor(visible);

    if (!player_) {
        clearPerformer();
        // A viewer without a performer has nothing to unfold, so the pane is closed and its toggle
        // disabled. In the editor the empty fields are the form for a new performer, and showEvent
        // opens them afterwards.
        if (readOnly_) {
            showActor(false);
            showHidePlayer_->setEnabled(false);
        }
    } else {
        fillPerformer(*player_);
        showHidePlayer_->setEnabled(true);
    }

    name_->setReadOnly(readOnly_);
    roleName_->setReadOnly(readOnly_);
    comments2_->setReadOnly(readOnly_);
    imageView_->setEditable(!readOnly_);
    saveButton_->setVisible(!readOnly_);
    cancelButton_->setVisible(!readOnly_);
    browseButton_->setVisible(!readOnly_);
    viewerOnly_->setVisible(readOnly_);
    scrollView_->setVisible(readOnly_);
    battery_->setVisible(readOnly_);
    labels_->setVisible(readOnly_);
    if (readOnly_) {
        // Viewer only, because updateTitle does more than set the title: it can also switch the
        // monitor to this strip.
        updateTitle(c);
        dataView_->setStyleSheet(QStringLiteral("QWidget#dataView { background: black; border: 1px solid lightgray; } QLabel { color: white; }"));
    } else {
        setWindowTitle(player_ ? QStringLiteral("Performer") : QStringLiteral("New performer"));
    }
    layoutChart();
}

// Runs after updateTitle in both setViews and showRecord paths, so its choice of visible buttons
// is the one that lasts. Export and back to live need audio history; zoom and follow are shown in
// any viewer.
void PlayerViewController::setButtons() {
    const bool viewer = readOnly_;
    leftLabel_->setVisible(viewer);
    middleLabel_->setVisible(viewer);
    rightLabel_->setVisible(viewer);
    horizontalZoom_->setVisible(viewer);
    followRealTime_->setVisible(viewer);
    showHidePlayer_->setVisible(viewer);
    auto strip = controller_.lock();
    const bool history = viewer && strip && strip->audioAvailable();
    exportButton_->setVisible(history);
    backToLiveButton_->setVisible(history);
    // Nothing is being played back at this point; startPlayback enables the button.
    backToLiveButton_->setEnabled(false);
}

// For a viewer on a strip with audio this also makes the strip the played one and sets the delay
// to 0, which is live. Calling it during playback therefore ends the look into the past. A
// position without a strip changes nothing.
void PlayerViewController::updateTitle(int c) {
    auto strip = stripAt(c);
    if (!strip) return;
    SingleEAGLView* chart = scrollView_->ekg();
    if (strip->audioAvailable() && readOnly_) {
        PlaybackManager& pm = PlaybackManager::sharedInstance();
        pm.setPlayedCSID(strip->csID());
        pm.setDelayInSamples(0);
        chart->resetPlaybackCursor();
        setBatteryColor(Qt::white);
        exportButton_->show();
        horizontalZoom_->show();
        followRealTime_->show();
        chart->setAudioHistoryAvailable(true);
    } else {
        exportButton_->hide();
        horizontalZoom_->hide();
        followRealTime_->hide();
        chart->setAudioHistoryAvailable(false);
    }
    // Inputs count from 0 inside the program and from 1 in the title: audioInput 0 is shown as
    // "Input 1".
    setWindowTitle(QStringLiteral("%1 - Input %2").arg(strip->model().name()).arg(strip->model().audioInput() + 1));
    setTextColor(audioLabel_, legendColor("colorForAudio", ColorHelper::colorForAudio()));
    setTextColor(antennaALabel_, legendColor("colorForRFA", ColorHelper::colorForRFA()));
    setTextColor(antennaBLabel_, legendColor("colorForRFB", ColorHelper::colorForRFB()));
}

// Both targets are set before anything is drawn, as showRecord reads the record and the strip
// together.
void PlayerViewController::updatePlayer(int p, int c) {
    setPlayerIndex(p);
    setChannelIndex(c);
    showRecord();
}

void PlayerViewController::showRecord() {
    auto strip = this->strip();
    const int c = channelIndex();
    scrollView_->ekg()->setChanIndex(strip ? c : -1);
    updateTitle(c);
    backToLiveButton_->setEnabled(false);
    if (!player_) {
        clearPerformer();
        showActor(false);
        showHidePlayer_->setEnabled(false);
    } else {
        fillPerformer(*player_);
        showHidePlayer_->setEnabled(true);
        showActor(strip ? strip->model().playerVisible() : false);
    }
    setButtons();
    // Comes last to clear the status line and stop the chart's playback, so text about the
    // previous strip's delay does not stay under the new title. Without a strip in the list it
    // does nothing.
    backToLiveClicked();
}

void PlayerViewController::showActor(bool s) {
    showingActor_ = s;
    performerFields_->setVisible(s);
    comments2_->setVisible(s);
    dataView_->setVisible(s);
    showHidePlayer_->setText(s ? QStringLiteral("-") : QStringLiteral("+"));
    // Shows long comments from their first line, not from wherever the cursor was left.
    if (s) comments2_->moveCursor(QTextCursor::Start);
    // Showing or hiding the pane changes the room for the chart, but Qt applies the new layout
    // later. The flag makes the next tick of drawChannels size the content again.
    playerTriggered_ = true;
}

void PlayerViewController::showHideClicked() {
    showActor(!showingActor_);
    // The open or closed state belongs to the strip, so setViews and showRecord find it again when
    // the strip is next shown.
    if (auto strip = controller_.lock()) strip->model().setPlayerVisible(showingActor_);
    layoutChart();
}

// Runs on each value change of the slider that is not blocked, and stores the zoom each time. Code
// that sets the slider without wanting to store it must block its signals, as magnify and
// showEvent do.
void PlayerViewController::horizontalZoomChanged() {
    scrollView_->updateScrollContent(zoom());
    UserDefaults& d = UserDefaults::standard();
    d.setValue(QStringLiteral("horizontalZoom"), PlistValue::real(zoom()));
    d.synchronize();
}

void PlayerViewController::followRealTimeChanged() { scrollView_->goToEnd(); }

// Called by the 100 ms timer. A pending layout is done once, even if several changes asked for it
// since the last tick; the repaint is skipped while a resize is running.
void PlayerViewController::drawChannels() {
    if (playerTriggered_) {
        playerTriggered_ = false;
        scrollView_->updateScrollContent(zoom());
    }
    if (!resizing_) scrollView_->ekg()->update();
}

void PlayerViewController::magnify(double magnification) {
    // 0.03 × 100 + 0.5 cut to an integer is 3; the added half guards against a product just below
    // 3. One event thus takes the slider from 100 to 103, zoom 1.03. Only the direction of the
    // pinch counts, not its strength, and from 799 the clamp stops at 800.
    const int step = int(kPinchStep * kSliderSteps + 0.5);
    const int v = horizontalZoom_->value() + (magnification > 0 ? step : -step);
    {
        // Only the slider's own action stores the zoom.
        const QSignalBlocker block(horizontalZoom_);
        horizontalZoom_->setValue(std::clamp(v, 1 * kSliderSteps, 8 * kSliderSteps));
    }
    scrollView_->updateScrollContent(zoom());
}

// Called once no resize event has come for kResizeSettleMs. The flag is cleared first so that the
// timer's repaints go on again.
void PlayerViewController::resizeEnded() {
    resizing_ = false;
    systemLog(QStringLiteral("Resize ended"));
    layoutChart();
    scrollView_->ekg()->update();
}

// Takes a pinch delivered to the window itself; one that lands on a child widget is caught by
// eventFilter before the child sees it.
bool PlayerViewController::event(QEvent* e) {
    if (e->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            g->accept();  // handled once, not again by the parents
            magnify(g->value());
            return true;
        }
    }
    return QWidget::event(e);
}

bool PlayerViewController::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            g->accept();  // handled once, not again by the parents
            magnify(g->value());
            return true;
        }
        return false;
    }
    if (e->type() == QEvent::KeyPress && (watched == name_ || watched == roleName_)) {
        auto* field = static_cast<QLineEdit*>(watched);
        const auto* key = static_cast<QKeyEvent*>(e);
        // Enter on the number pad carries the keypad modifier, which is masked out so that it
        // counts as a plain key. With Ctrl, Alt or Shift held the key goes on to the field as
        // usual, and so does any key in a read-only field.
        if (field->isReadOnly() || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: field->insert(QStringLiteral("\n")); return true;
        // Without this, Tab would move the focus to the next widget instead of entering a
        // character.
        case Qt::Key_Tab: field->insert(QStringLiteral("\t")); return true;
        default: return false;
        }
    }
    return QWidget::eventFilter(watched, e);
}

// Reads the scroll position on each 500 ms tick, so the labels follow scrolling, zooming and
// resizing without being told about them.
void PlayerViewController::flash() {
    const QScrollBar* h = scrollView_->horizontalScrollBar();
    const float W = float(scrollView_->ekg()->width());
    const float x = float(h->value());
    const float w = float(scrollView_->viewport()->width());
    const QStringList t = timeLabels(x, w, W, UserSettingsManager::sharedInstance().longRingBufLen);
    leftLabel_->setText(t.value(0));
    middleLabel_->setText(t.value(1));
    rightLabel_->setText(t.value(2));
    // Red and transparent alternate, one full blink a second. With a delay of 0 the colour is left
    // alone, so the white set on going back to live stays.
    if (PlaybackManager::sharedInstance().delayInSamples() > 0)
        setBatteryColor(flashCounter_ % 2 == 0 ? QColor(Qt::red) : QColor(Qt::transparent));
    ++flashCounter_;
}

// Reacts to the "PlaybackStarted" notification; the delay must already be in the PlaybackManager
// by then. A strip without a long buffer skips the playback call but still gets the status line.
void PlayerViewController::startPlayback() {
    auto strip = this->strip();
    if (!strip) return;
    const int32_t delay = PlaybackManager::sharedInstance().delayInSamples();
    if (auto history = strip->longBuffer()) history->startPlayback(delay);
    setBatteryColor(Qt::red);
    battery_->setText(playbackText(delay, KSAudioEngine::sharedInstance().sampleRate()));
    backToLiveButton_->setEnabled(true);
}

// Resets what startPlayback changed: colour, text, chart and button. It is also called by
// showRecord, so it must work when nothing is being played.
void PlayerViewController::backToLiveClicked() {
    if (!strip()) return;
    setBatteryColor(Qt::white);
    battery_->clear();
    scrollView_->ekg()->stopPlayback();
    backToLiveButton_->setEnabled(false);
}

void PlayerViewController::channelStripsEdited() {
    // The editor edits a performer, not a strip: what was typed stays.
    if (!readOnly_) return;
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    const ControllerList& list = csm.channelStripControllers();
    auto strip = controller_.lock();
    // The strip was deleted: the first strip takes its place.
    if (!strip || csm.indexOfChannelStripID(strip->csID()) < 0) {
        // With no strip left there is nothing to move to, and the window keeps its present
        // contents.
        if (list.empty()) return;
        strip = list.front();
    }
    // Asked for again even if the strip is still there, since editing may have moved it. The
    // update then goes through showRecord, so a playback in progress ends whenever the strips are
    // edited.
    const int c = csm.indexOfChannelStripID(strip->csID());
    if (c < 0) return;
    updatePlayer(PlayerManager::indexOfPlayerInChannelStripIndex(c), c);
}

void PlayerViewController::playerListChanged() {
    if (!player_ || PlayerManager::sharedInstance().contains(player_.get())) return;
    if (readOnly_) {
        // The shown performer is gone: the strip's performer as the list has it now.
        const int c = channelIndex();
        setPlayerIndex(PlayerManager::indexOfPlayerInChannelStripIndex(c));
        showRecord();
        return;
    }
    // Only the record is let go; the fields are untouched, and Save then takes the path for a new
    // performer.
    player_.reset();
    setWindowTitle(QStringLiteral("New performer"));
}

void PlayerViewController::okClicked() {
    auto& players = PlayerManager::sharedInstance().players();
    const QString n = name_->text();
    const QString r = roleName_->text();
    bool duplicate = false;
    // Name and role must both match: the same name with another role is allowed. The loop meets
    // the edited record as well, which is why a match alone does not refuse the save below.
    for (const auto& p : players) duplicate = duplicate || (p && p->name() == n && p->roleName() == r);
    if (n.isEmpty()) {
        Alerts::current().alert(this, QString::fromLatin1(kEmptyNameText));
        return;
    }
    // A record that has left the list meanwhile is saved as a new performer.
    if (player_ && !PlayerManager::sharedInstance().contains(player_.get())) player_.reset();
    // Must follow the reset above: a record that has left the list is now treated as new and so
    // has to pass this test too.
    if (duplicate && !player_) {
        Alerts::current().alert(this, QString::fromLatin1(kDuplicateText).arg(n, r));
        return;
    }
    std::shared_ptr<Player> saved;
    if (player_) {
        // The record is changed in place, so whoever shares it sees the new values without the
        // list being touched.
        saved = player_;
        saved->setName(n);
        saved->setComments(comments2_->toPlainText());
        saved->setRoleName(r);
        // A cleared picture is stored as empty data, which removes the old one from the record.
        saved->setImage(imageView_->image().isNull() ? QByteArray() : tiffOf(imageView_->image()));
        saved->setVersion(saved->version() + 1);
    } else {
        saved = std::make_shared<Player>();
        saved->setName(n);
        saved->setRoleName(r);
        saved->setComments(comments2_->toPlainText());
        if (!imageView_->image().isNull()) saved->setImage(imageView_->imageData());
        saved->setCompressed(true);
        saved->setScaled(false);
        // Added to the list only once it is filled in, and before the notification, so that
        // observers find a complete record there.
        players.push_back(saved);
    }
    // Passes a bare pointer; the local shared pointer keeps the record alive during the call.
    NotificationCenter::defaultCenter().post(QStringLiteral("playerUpdated"), {}, saved.get());
    close();
}

void PlayerViewController::cancelClicked() { close(); }

void PlayerViewController::browseClicked() {
    const QString path = Alerts::current().openFile(this, QStringLiteral("Picture"), QString(), {});
    if (path.isEmpty()) return;
    systemLog(path);
    // Changes only the picture in the view; the record gets it when Save is clicked.
    imageView_->setWithURL(path);
}

void PlayerViewController::exportClicked() {
    auto strip = this->strip();
    if (!strip || !strip->longBuffer()) return;
    const int64_t csID = strip->csID();
    const QString suggested = history_export::suggestedFileName(strip->model().name(), strip->model().audioInput(),
                                                                QDateTime::currentDateTime());
    const QString path = Alerts::current().saveFile(this, QStringLiteral("Export"),
                                                    QDir(history_export::exportFolder()).filePath(suggested),
                                                    {QStringLiteral("wav")});
    if (path.isEmpty()) return;
    // The folder is remembered only after a path has been chosen, so backing out of the panel
    // leaves the earlier one in place.
    history_export::rememberExportFolder(path);
    // The strip may have gone while the panel was open: looked up again by its id.
    history_export::exportStripHistory(path, csID, scrollView_->ekg());
}

// The cover is fitted to the window's present size; resizeEvent adjusts it while it is visible.
void PlayerViewController::lock(bool on) {
    if (on) {
        lockView_->lockOver(rect());
    } else {
        lockView_->unlock();
    }
}

void PlayerViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window can get several show events, for example when it is hidden and shown again. Without
    // this guard the observers would be registered again and the views reset.
    if (appeared_) return;
    appeared_ = true;
    isClosed_ = false;
    restoreWindowFrame(this, QString::fromLatin1(kAutosaveName), UserDefaults::standard());
    setViews();
    setButtons();
    const double stored = UserDefaults::standard().realValue(QStringLiteral("horizontalZoom"), 0);
    {
        const QSignalBlocker block(horizontalZoom_);
        // The half rounds to the nearest step: a stored 1.15 times 100 can come out just below 115
        // and would otherwise be cut to 114. The limits leave a little room around 1 and 8 for the
        // same reason. A missing value reads as 0 and gives zoom 1.
        horizontalZoom_->setValue(stored > 0.99 && stored < 8.01 ? int(stored * kSliderSteps + 0.5) : kSliderSteps);
    }
    // setViews follows the strip's flag and closes the pane when there is no strip; an editor
    // needs the fields open in any case.
    if (!readOnly_) showActor(true);
    NotificationCenter& nc = NotificationCenter::defaultCenter();
    nc.addObserver(QStringLiteral("PlaybackStarted"), [this](const Notification&) { startPlayback(); }, this);
    nc.addObserver(QStringLiteral("ChannelStripsEdited"), [this](const Notification&) { channelStripsEdited(); }, this);
    nc.addObserver(QString::fromUtf8(ChannelStripManager::kListChangedNotification),
                   [this](const Notification&) { channelStripsEdited(); }, this);
    nc.addObserver(QString::fromUtf8(PlayerManager::kListChangedNotification),
                   [this](const Notification&) { playerListChanged(); }, this);
    scrollView_->setStyleSheet(QStringLiteral("QScrollArea { background: black; }"));
    // Repeated because setViews laid the chart out before the stored zoom was in the slider.
    layoutChart();
    backToLiveButton_->setEnabled(false);
    // From here on resizeEvent takes the active timer as the sign that the window is on screen.
    timer_->start();
    flashTimer_->start();
    // Fills the time labels now instead of half a second later.
    flash();
}

void PlayerViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (lockView_ && lockView_->isVisible()) lockView_->cover(rect());
    if (!timer_->isActive()) {
        // Not yet (or no longer) on screen: the next tick lays the chart out.
        playerTriggered_ = true;
        return;
    }
    // Redraws pause until the resize is over; then the chart is laid out
    // once and shows its newest end.
    if (!resizing_) {
        resizing_ = true;
        systemLog(QStringLiteral("Resize started"));
    }
    // Starting a running timer begins its interval anew. Resize events at 0, 100 and 200 ms
    // therefore end the resize once, at about 350 ms.
    resizeEnd_->start();
}

void PlayerViewController::closeEvent(QCloseEvent* event) {
    timer_->stop();
    resizeEnd_->stop();
    resizing_ = false;
    flashTimer_->stop();
    // Set before closed() is emitted, so a listener that asks isClosed() already gets true.
    isClosed_ = true;
    saveWindowFrame(this, QString::fromLatin1(kAutosaveName), UserDefaults::standard());
    // Done here and not left to the destructor: with WA_DeleteOnClose Qt deletes the window later,
    // and a notification arriving in between must not reach it.
    NotificationCenter::defaultCenter().removeObservers(this);
    // The monitor plays live again.
    PlaybackManager::sharedInstance().setPlayedCSID(-1);
    PlaybackManager::sharedInstance().setDelayInSamples(0);
    emit closed();
    QWidget::closeEvent(event);
}

}  // namespace ks
