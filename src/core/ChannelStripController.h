#pragma once
// One channel strip as a whole: its settings (model), runtime state, tile,
// audio history and the playback position a remote client reads the history
// from.
//
// A local strip owns a tile when the program runs with a widget application
// (none without a display) and owns its audio history; a client slot's copy
// has no tile and shares the local strip's history object.
//
// The audio threads read, without locks: the model's input, gain, pan and
// input-stream position, the state's solo state, audioAvailable() and
// longBufferForAudio(); the output thread calls getPlaybackSamples(). All
// other operations belong to the main thread.

#include "platform/LongAudioRingBuffer.h"
#include "core/ChannelStripModel.h"
#include "core/ChannelStripState.h"
#include "core/SharedValue.h"
#include "platform/PlistValue.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace ks {

class ChannelStripController;
class StripTile;

// A strip list: the main list or one client slot's copies.
using ControllerList = std::vector<std::shared_ptr<ChannelStripController>>;

class ChannelStripController {
public:
    // Seconds of audio history a strip keeps.
    static constexpr int kHistorySeconds = LongAudioRingBuffer::kDefaultSeconds;

    // A new local strip: new-strip settings, a tile (with a widget
    // application), an empty history, default border.
    ChannelStripController();
    ~ChannelStripController();
    ChannelStripController(const ChannelStripController&) = delete;
    ChannelStripController& operator=(const ChannelStripController&) = delete;

    static std::shared_ptr<ChannelStripController> create();
    // A local strip from a saved strip dictionary; allocates 300 s of history
    // when its audioHistory flag is set.
    static std::shared_ptr<ChannelStripController> fromDictionary(const PlistValue& dict);
    // A client slot's copy: no tile, no history object, audioAvailable() false.
    // Null when dict is not a dictionary.
    static std::shared_ptr<ChannelStripController> fromDictionaryWithoutView(const PlistValue& dict);

    ChannelStripModel& model() { return model_; }
    const ChannelStripModel& model() const { return model_; }
    ChannelStripState& state() { return state_; }
    const ChannelStripState& state() const { return state_; }
    int64_t csID() const { return model_.csID(); }
    // The tile; null for a copy, without a widget application and when no
    // tile factory is installed.
    StripTile* view() const;
    bool hasView() const { return view() != nullptr; }

    // The history object (shared with the client copies of this strip).
    std::shared_ptr<LongAudioRingBuffer> longBuffer() const { return longBuffer_; }
    // Gives this strip (a client copy) a local strip's history object. The
    // object it held before is released only after an audio cycle.
    void setLongBuffer(std::shared_ptr<LongAudioRingBuffer> buffer);
    // The same object for the audio threads (read whole; may be null).
    LongAudioRingBuffer* longBufferForAudio() const { return longBufferRaw_.load(std::memory_order_acquire); }

    // True exactly while the history holds samples the audio threads may use.
    // Set only after allocation, cleared before release. A copy's own flag
    // stays false: the local strip's flag speaks for the shared history.
    bool audioAvailable() const { return audioAvailable_.load(std::memory_order_acquire); }
    // Sizes the history for that many seconds at the engine rate. False (flag
    // off, logged) when the engine has no rate or the memory is not there.
    bool allocateAudioBuffer(int seconds);
    // Flag off, then the samples go (freed after an audio cycle).
    void freeAudioBuffer();

    // What the tile shows, from the model, the settings and the performer list.
    struct TileContent {
        QString title;
        int input = 0;               // shown 1-based
        QString alternativeInput;    // null: the input number is shown
        QImage picture;              // null: no picture
    };
    TileContent tileContent() const;
    // A performer's picture as the tile shows it: pictures of more than
    // kMaxPictureBytes, or whose header claims more than kMaxPictureSide on a
    // side, are refused before any image reader decodes them (a log line).
    static constexpr qsizetype kMaxPictureBytes = qsizetype(16) << 20;
    static constexpr int kMaxPictureSide = 8192;
    static QImage tilePicture(const QByteArray& bytes);
    // Refreshes the tile with tileContent() (an empty name first becomes " ").
    void update();
    // Redraws the tile border from the solo state.
    void refreshAppearance();

    // Remote client playback of the past (one position per controller).
    // The delay is clamped into the history; without a history the position is 0.
    void startPlayback(int64_t delayInSamples);
    // Output thread: copies n samples from the playback position into dst
    // (split at the end of the history) and advances it. Silence without a
    // history.
    void getPlaybackSamples(float* dst, int n);
    void stopPlayback() { playback_->stopPlayback(); }
    int64_t playbackPointer() const { return playback_->current(); }
    void setPlaybackPointer(int64_t p) { playback_->requestSeek(p); }
    // The position itself, shared with the engine's copy of this strip.
    const std::shared_ptr<PlaybackCursor>& playbackCursor() const { return playback_; }

    // Solo operations on this strip within the list it belongs to. Each
    // returns what the automatic-solo pass that follows returned.
    bool clickedNotification(ControllerList& list);
    bool longClickedNotification(ControllerList& list);
    // The state a group's state gives its member, tile refreshed.
    void applyGroupState(int groupState);

    // The warning code to send now (1 SCP, 3 RF, 2 battery in turn; 0 none).
    int warningStatus();
    // The strip's once-a-second evaluation of its SCP, RF and battery warnings.
    void updateWarnings();
    void resetWarnings() { state_.reset(); }
    // Warning steppers of the once-a-second evaluation.
    int32_t counter = 0;
    int32_t warningCounter = 0;

private:
    enum class Kind { Local, Copy };
    explicit ChannelStripController(Kind kind, const ChannelStripModel& model);
    void createView();
    bool applyClick(ControllerList& list, bool longClick);

    ChannelStripModel model_;
    ChannelStripState state_;
    StripTile* tile_ = nullptr;
    QPointer<QWidget> view_;  // the tile's widget (a parent may delete it)
    std::shared_ptr<LongAudioRingBuffer> longBuffer_;
    std::atomic<LongAudioRingBuffer*> longBufferRaw_{nullptr};
    std::atomic<bool> audioAvailable_{false};
    std::shared_ptr<PlaybackCursor> playback_ = std::make_shared<PlaybackCursor>();
};

// True when the program runs with a widget application (tiles can exist).
bool widgetsAvailable();

}  // namespace ks
