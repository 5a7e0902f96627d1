#pragma once
// The engine's three main-thread timers and the level frame hand-over:
//  - the 0.1 s level tick: receiver and alert frames from the strips and the
//    receiver table, receiver-fed audio levels, the level histories and level
//    messages to the client slots, then the level routing to the overviews;
//  - the visuals pass (one window of audio per strip per period): levels and
//    SCP counters into the strip states, strips found by their position in the
//    input stream;
//  - the client stream pass (1/375 s): each streaming slot's audio through its
//    own encoder to its stream addresses.
// The two passes run on a worker thread (AudioPassWorker) fed by the
// engine's queues; the main-thread timers here only describe the work to it
// and hand its results on (measurements into the strip states, stream
// messages to the client server), so a stalled main thread loses nothing.
// The timers are precise timers, so they do not drift behind the audio.
#include "platform/CurrentInstance.h"
#include "audio/AudioPassWorker.h"
#include "audio/EngineCore.h"
#include "audio/VisualsAnalyzer.h"
#include "platform/PlistValue.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace ks {

class LongBufferManager;

class EngineTimers : public QObject {
    Q_OBJECT
public:
    static constexpr int kLevelTickMs = 100;
    static constexpr int kVisualsMs = 10;  // the pass takes whatever whole windows are queued
    static constexpr int kStreamMs = 2;
    static constexpr int kMaxCatchUpRounds = 4;    // 1/375 s, rounded down to whole milliseconds

    static EngineTimers& sharedInstance();
    // Built by the program's owner (app/AppComposition), one per program.
    EngineTimers();
    ~EngineTimers() override;

    // Hands the engine's level frames to the level histories and starts the
    // level tick (it runs from then on, engine listening or not).
    void startLevelTick();
    // The visuals and stream passes, while the engine listens.
    void startAudioTimers();
    void stopAudioTimers();
    void stopAll();
    bool audioTimersRunning() const { return visualsTimer_.isActive(); }
    bool levelTickRunning() const { return levelTimer_.isActive(); }

    // One 0.1 s tick; one visuals pass (returns windows taken); one stream
    // pass. The passes run on the calling thread and hand over at once (the
    // timers leave the passes to the worker and only hand over).
    void levelTick();
    int visualsPass();
    void streamPass();
    AudioPassWorker& worker() { return worker_; }

    // Where stream messages go (default: the client server's sendStream).
    using StreamSend = std::function<void(const PlistValue& message, const QString& host)>;
    void setStreamSend(StreamSend send) { streamSend_ = std::move(send); }

    LongBufferManager& levels();

    // Whether the slot's AAC encoder is there (the "AACAvailable" of its initial data).
    bool converterAvailable(int slot) const {
        return worker_.converterAvailable(slot);
    }

private:
    void refreshVisualsJob();
    void refreshStreamJobs();
    void handOverVisuals();
    void handOverStream();

    // Runs on the audio thread: hands the frame to the level histories and
    // touches nothing else (the warning marks are settled by the level tick).
    class Sink : public LevelFrameSink {
    public:
        explicit Sink(LongBufferManager& target) : target_(target) {}
        void produceOne(const int8_t* frame, int len) override;

    private:
        LongBufferManager& target_;
    };
    void settleWarningMarks();

    Sink sink_;
    uint64_t framesSeenByTick_ = 0;  // frames the histories had taken when the last marks were set
    QTimer levelTimer_;
    QTimer visualsTimer_;
    QTimer streamTimer_;
    AudioPassWorker worker_;
    // The stream jobs last handed to the worker, and their rate.
    std::vector<StreamJob> handedOverStreamJobs_;
    int streamRateHandedOver_ = 0;
    bool streamJobsHandedOver_ = false;
    std::vector<VisualsOutcome> visualsOutcomes_;
    std::vector<StreamMessage> streamMessages_;
    StreamSend streamSend_;
};

}  // namespace ks
