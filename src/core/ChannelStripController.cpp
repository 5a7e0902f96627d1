/*
 * Builds a strip from its model, with a tile and history for a local strip and neither for a
 * client copy, and carries out what happens to it: clicks, tile updates, history allocation and
 * delayed playback. Audio threads see the history through an atomic pointer and a flag, so the
 * main thread publishes a new object or clears the flag before it lets go of old memory. Clicks
 * change the strip and its link partners first and then run the manager's automatic-solo pass over
 * the list.
 */
#include "core/ChannelStripController.h"

#include "core/ChannelStripManager.h"
#include "core/CoreServices.h"
#include "core/StripTile.h"
#include "core/UserSettingsManager.h"
#include "platform/AudioReclaimer.h"
#include "platform/Log.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <algorithm>

namespace ks {

// The cast gives null for a core or GUI-only application, and also before the application object
// exists.
bool widgetsAvailable() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

ChannelStripController::ChannelStripController() : ChannelStripController(Kind::Local, ChannelStripModel()) {}

// A copy gets nothing here: its history comes later through setLongBuffer, and its tile stays
// null.
ChannelStripController::ChannelStripController(Kind kind, const ChannelStripModel& model) : model_(model) {
    if (kind == Kind::Local) {
        setLongBuffer(std::make_shared<LongAudioRingBuffer>());
        if (model_.audioHistory()) allocateAudioBuffer(kHistorySeconds);
        createView();
        refreshAppearance();
    }
}

ChannelStripController::~ChannelStripController() {
    // view_ turns null when a parent widget deletes the tile, so it guards against deleting tile_
    // a second time.
    if (view_) delete tile_;
    // The raw pointer is cleared before the object is retired, so no later audio cycle can pick it
    // up.
    longBufferRaw_.store(nullptr, std::memory_order_release);
    if (longBuffer_) retireAfterAudioCycle(std::move(longBuffer_));
}

std::shared_ptr<ChannelStripController> ChannelStripController::create() {
    return std::make_shared<ChannelStripController>();
}

std::shared_ptr<ChannelStripController> ChannelStripController::fromDictionary(const PlistValue& dict) {
    // make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<ChannelStripController>(
        new ChannelStripController(Kind::Local, ChannelStripModel::fromDictionary(dict)));
}

std::shared_ptr<ChannelStripController> ChannelStripController::fromDictionaryWithoutView(const PlistValue& dict) {
    if (!dict.isDictionary()) return nullptr;
    return std::shared_ptr<ChannelStripController>(
        new ChannelStripController(Kind::Copy, ChannelStripModel::fromDictionary(dict)));
}

StripTile* ChannelStripController::view() const { return view_ ? tile_ : nullptr; }

void ChannelStripController::createView() {
    if (!widgetsAvailable()) return;
    StripTile* tile = StripTile::create();
    if (!tile) return;
    tile->widget()->setGeometry(0, 0, 128, 128);
    tile->setCsID(model_.csID());
    tile_ = tile;
    view_ = tile->widget();
}

void ChannelStripController::setLongBuffer(std::shared_ptr<LongAudioRingBuffer> buffer) {
    // Without this check, setting the same object again would retire the history still in use.
    if (buffer == longBuffer_) return;
    std::shared_ptr<LongAudioRingBuffer> old = std::move(longBuffer_);
    longBuffer_ = std::move(buffer);
    longBufferRaw_.store(longBuffer_.get(), std::memory_order_release);
    // An audio cycle may still be reading the old object through this strip.
    if (old) retireAfterAudioCycle(std::move(old));
}

bool ChannelStripController::allocateAudioBuffer(int seconds) {
    const int rate = CoreServices::sampleRate();
    // Unpublish first: a reallocation must never leave the flag on over
    // storage of the wrong size or rate.
    audioAvailable_.store(false, std::memory_order_release);
    if (!longBuffer_) setLongBuffer(std::make_shared<LongAudioRingBuffer>());
    // On failure the flag is still off from above, and any storage left is released.
    if (!longBuffer_->allocateAudioBuffer(seconds, rate)) {
        longBuffer_->releaseAudioBuffer();
        systemLog(QString("Audio history of %1 not allocated").arg(csID()));
        return false;
    }
    audioAvailable_.store(true, std::memory_order_release);
    systemLog(QString("Allocated %1").arg(csID()));
    return true;
}

void ChannelStripController::freeAudioBuffer() {
    // The flag goes down before the samples do, so audio threads that check it stop using them
    // first.
    audioAvailable_.store(false, std::memory_order_release);
    if (longBuffer_) longBuffer_->releaseAudioBuffer();
    systemLog(QString("Released %1").arg(csID()));
}

void ChannelStripController::refreshAppearance() {
    if (StripTile* tile = view()) tile->updateAppearance(static_cast<int>(state_.channelState()));
}

ChannelStripController::TileContent ChannelStripController::tileContent() const {
    TileContent t;
    const QString& name = model_.name();
    t.title = name;
    t.input = model_.audioInput();
    const int titleShows = UserSettingsManager::sharedInstance().titleShows;
    // Only a name with exactly one separator is split. "Anna--Mic 3" gives title "Anna" and
    // alternative input "Mic 3", while "A--B--C" stays whole.
    const QStringList parts = name.split(QStringLiteral("--"));
    if (parts.size() == 2) {
        t.title = parts.at(0);
        t.alternativeInput = parts.at(1);
    }
    const QString& wireless = model_.wirelessName();
    if (titleShows == 3 && !wireless.isEmpty() && wireless != QLatin1String("No device")) t.title = wireless;

    // A client copy is not in the main list, so it returns here without a picture or performer
    // title.
    const ControllerList& mainList = ChannelStripManager::sharedInstance().channelStripControllers();
    const bool inMainList =
        std::any_of(mainList.begin(), mainList.end(), [this](const auto& c) { return c.get() == this; });
    if (!inMainList) return t;
    // If several performers share the name, the last one decides the picture and title.
    for (const PerformerCard& player : CoreServices::performersNamed(model_.playerName())) {
        t.picture = tilePicture(player.image);
        if (titleShows == 2) t.title = player.name;
        if (titleShows == 1) t.title = player.roleName;
    }
    return t;
}

QImage ChannelStripController::tilePicture(const QByteArray& bytes) {
    if (bytes.isEmpty()) return {};
    if (bytes.size() > kMaxPictureBytes) {
        systemLog(QStringLiteral("Performer picture of %1 bytes not shown").arg(bytes.size()));
        return {};
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is asked for before read(), so an oversized picture is turned away without being
    // decoded.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)) {
        systemLog(QStringLiteral("Performer picture of %1 x %2 not shown").arg(size.width()).arg(size.height()));
        return {};
    }
    // A reader that cannot tell the size first: what it decoded is checked.
    QImage image = reader.read();
    if (image.width() > kMaxPictureSide || image.height() > kMaxPictureSide) {
        systemLog(QStringLiteral("Performer picture of %1 x %2 not shown").arg(image.width()).arg(image.height()));
        return {};
    }
    return image;
}

void ChannelStripController::update() {
    if (model_.name().isEmpty()) model_.setName(" ");
    StripTile* tile = view();
    if (!tile) return;
    const TileContent t = tileContent();
    tile->setTitle(t.title);
    tile->setInputChannel(t.input);
    if (!t.alternativeInput.isNull()) tile->setAlternativeInputText(t.alternativeInput);
    tile->setImage(t.picture);
}

// Counts back from the history's start() and wraps at its end. With length 100, start 10 and delay
// 30 the position is -20, which becomes 80. A delay of 500 is limited to 99 and gives 11.
void ChannelStripController::startPlayback(int64_t delayInSamples) {
    const int64_t len = longBuffer_ ? longBuffer_->length() : 0;
    if (len <= 0) {
        playback_->stopPlayback();
        return;
    }
    const int64_t d = std::clamp<int64_t>(delayInSamples, 0, len - 1);
    int64_t p = std::clamp<int64_t>(longBuffer_->start(), 0, len) - d;
    if (p < 0) p += len;
    // start() may equal the length; with delay 0 that would point one past the last sample, so it
    // becomes 0.
    if (p >= len) p = 0;
    setPlaybackPointer(p);
}

void ChannelStripController::getPlaybackSamples(float* dst, int n) {
    if (n <= 0) return;
    // Loaded once, so the whole block comes from one object even if the main thread swaps the
    // history meanwhile.
    LongAudioRingBuffer* history = longBufferForAudio();
    if (!history) {
        std::fill_n(dst, n, 0.0f);
        return;
    }
    setPlaybackPointer(history->getSamplesFromPointer(playbackPointer(), dst, n));
}

bool ChannelStripController::applyClick(ControllerList& list, bool longClick) {
    auto& manager = ChannelStripManager::sharedInstance();
    const std::vector<ChannelStripController*> partners = ChannelStripManager::findLinkedControllers(this, list);
    const uint32_t s = state_.channelState();
    // States not named below keep their value: a short click on a hard or group-hard strip changes
    // nothing.
    uint32_t next = s;
    if (!longClick) {
        if (s == ChannelStateOff || s == ChannelStateAutoSolo) next = ChannelStateActive;
        else if (s == ChannelStateActive) next = ChannelStateOff;
    } else {
        if (s == ChannelStateOff || s == ChannelStateActive || s == ChannelStateAutoSolo) next = ChannelStateHardSolo;
        else if (s == ChannelStateHardSolo || s == ChannelStateGroupHardSolo) next = ChannelStateOff;
    }
    if (next != s) {
        state_.setChannelState(next);
        // Partners take the clicked strip's new state instead of toggling their own, so linked
        // strips end up equal even if they differed before.
        for (ChannelStripController* p : partners) p->state().setChannelState(next);
    }
    // Runs once all linked states are set, because it looks at the whole list to decide whether
    // automatic solos may stand.
    const bool autoChanged = manager.updateAutoSolos(list);
    for (ChannelStripController* p : partners) p->refreshAppearance();
    refreshAppearance();
    return autoChanged;
}

bool ChannelStripController::clickedNotification(ControllerList& list) { return applyClick(list, false); }
bool ChannelStripController::longClickedNotification(ControllerList& list) { return applyClick(list, true); }

void ChannelStripController::applyGroupState(int groupState) {
    switch (groupState) {
        case GroupStateOff: state_.setChannelState(ChannelStateOff); break;
        // An active group gives its members the same state as a click, so clearing active solos
        // removes both kinds.
        case GroupStateActive: state_.setChannelState(ChannelStateActive); break;
        case GroupStateHard: state_.setChannelState(ChannelStateGroupHardSolo); break;
        default: return;
    }
    refreshAppearance();
}

}  // namespace ks
