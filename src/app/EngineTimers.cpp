/*
 * Drives level metering, input measurements and client streaming from three main-thread timers.
 * The level tick does its work itself and runs from startLevelTick() on. The other two follow the
 * engine's listening state: each hand-over first refreshes the job the worker is to do, then
 * collects what the worker has made and passes it to the strip states or the client server. The
 * stream jobs last handed over are kept, so an unchanged set costs only a comparison.
 */
#include "app/EngineTimers.h"

#include "audio/KSAudioEngine.h"
#include "audio/LongBufferManager.h"
#include "audio/PerformanceManager.h"
#include "clients/ClientManager.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/UserSettingsManager.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <algorithm>
#include <cstdlib>

namespace ks {

EngineTimers& EngineTimers::sharedInstance() {
    return CurrentInstance<EngineTimers>::get("EngineTimers");
}

// The level histories exist before any engine cycle can reach them.
EngineTimers::EngineTimers() : sink_(LongBufferManager::sharedInstance()), worker_(PerformanceManager::sharedInstance()) {
    levelTimer_.setTimerType(Qt::PreciseTimer);
    levelTimer_.setInterval(kLevelTickMs);
    visualsTimer_.setTimerType(Qt::PreciseTimer);
    visualsTimer_.setInterval(kVisualsMs);
    streamTimer_.setTimerType(Qt::PreciseTimer);
    streamTimer_.setInterval(kStreamMs);
    connect(&levelTimer_, &QTimer::timeout, this, &EngineTimers::levelTick);
    connect(&visualsTimer_, &QTimer::timeout, this, &EngineTimers::handOverVisuals);
    connect(&streamTimer_, &QTimer::timeout, this, &EngineTimers::handOverStream);
}

// The worker ends before the parts it reaches go.
EngineTimers::~EngineTimers() {
    // stopAll() may still hand over results, so the strip manager and the client server must
    // outlive this object. It also skips the worker when that is not running, hence the plain stop
    // after it.
    stopAll();
    worker_.stop();
}

LongBufferManager& EngineTimers::levels() { return LongBufferManager::sharedInstance(); }

void EngineTimers::Sink::produceOne(const int8_t* frame, int len) { target_.produceOne(frame, len); }

// Main thread: once a frame has been queued after a strip's warning mark was
// set, that mark is in the alert history and the acknowledgement is done.
void EngineTimers::settleWarningMarks() {
    // An equal count means no frame has been queued since the last tick set its marks: with 10
    // remembered, 10 now leaves them alone and 11 now settles them.
    if (levels().framesTaken() == framesSeenByTick_) return;
    for (const auto& c : ChannelStripManager::sharedInstance().channelStripControllers()) {
        if (!c) continue;
        ChannelStripState& s = c->state();
        // Both flags are needed. An acknowledgement raised since the last tick has no mark in the
        // history yet and must wait for the next round.
        if (s.warningAck.load() && s.warningAddedToBuffer.load()) {
            s.warningAck = false;
            s.warningAddedToBuffer = false;
        }
    }
}

void EngineTimers::startLevelTick() {
    KSAudioEngine& engine = KSAudioEngine::sharedInstance();
    engine.core().setLevelFrameSink(&sink_);
    // While the tick runs, another call only sets the sink again and does not connect to
    // listeningChanged a second time.
    if (levelTimer_.isActive()) return;
    levelTimer_.start();
    // The visuals and stream passes run while the engine listens.
    connect(&engine, &KSAudioEngine::listeningChanged, this, [this](bool on) {
        if (on)
            startAudioTimers();
        else
            stopAudioTimers();
    });
    // An engine that is already listening sends no signal for it, so the passes are started here.
    if (engine.isListening()) startAudioTimers();
}

void EngineTimers::startAudioTimers() {
    // In client mode neither the worker nor the two audio timers start.
    if (UserSettingsManager::sharedInstance().actAsClient) return;
    // The worker gets its jobs before it starts, so its first pass already knows the strips and
    // slots.
    refreshVisualsJob();
    refreshStreamJobs();
    worker_.start();
    if (!visualsTimer_.isActive()) visualsTimer_.start();
    if (!streamTimer_.isActive()) streamTimer_.start();
}

void EngineTimers::stopAudioTimers() {
    visualsTimer_.stop();
    streamTimer_.stop();
    // With the worker already stopped, its last results went out in an earlier call.
    if (!worker_.isRunning()) return;
    worker_.stop();
    // What the worker made before it stopped still goes out.
    handOverVisuals();
    handOverStream();
}

void EngineTimers::stopAll() {
    stopAudioTimers();
    levelTimer_.stop();
}

// The order matters: old warning marks are settled before new ones are set, and receiver levels
// are written into the pending frame before the slots are served and the overviews updated.
void EngineTimers::levelTick() {
    LongBufferManager& lbm = levels();
    settleWarningMarks();
    ChannelStripManager& manager = ChannelStripManager::sharedInstance();
    const ControllerList& list = manager.channelStripControllers();
    const auto& table = WirelessManager::sharedInstance().devices();
    const size_t n = std::min<size_t>(list.size(), kLevelFrameBytes);

    // One entry per list position. A null strip keeps a default entry, so index i means the same
    // strip here, in the returned positions and in the list.
    std::vector<LevelStripSource> sources(n);
    for (size_t i = 0; i < n; ++i) {
        const ChannelStripController* c = list[i].get();
        if (!c) continue;
        LevelStripSource& src = sources[i];
        src.warningAck = c->state().warningAck.load();
        const QString& name = c->model().wirelessName();
        // This leaves three cases apart for the histories: no receiver assigned, a receiver named
        // but not in the table, and a receiver found with its levels.
        src.hasReceiverName = !name.isEmpty();
        if (!src.hasReceiverName) continue;
        auto it = table.find(name);
        if (it == table.end()) continue;
        const WirelessDevice& d = *it->second;
        src.receiverFound = true;
        src.receiver = ReceiverLevels{d.rf, d.rfA, d.rfB, d.diversity(), d.quality};
    }
    for (int position : lbm.updateLevelArrays(sources))
        if (position >= 0 && static_cast<size_t>(position) < n) list[static_cast<size_t>(position)]->state().warningAddedToBuffer = true;
    // Read after the marks are set. A frame taken before this line does not count as newer, so the
    // marks are settled by a later one.
    framesSeenByTick_ = lbm.framesTaken();

    LevelFrame pending = lbm.pendingAudioFrame();
    // The receiver levels go into a copy, and only the bytes that differ are written back. With
    // 10, 20, 30 pending and 10, 55, 30 patched, the one write is position 1 with 55; the other
    // bytes of the pending frame are not touched.
    LevelFrame patched = pending;
    ChannelStripManager::replaceLevelsWithReceiverLevels(patched.bytes.data(), list);
    for (int i = 0; i < kLevelFrameBytes; ++i)
        if (patched.bytes[static_cast<size_t>(i)] != pending.bytes[static_cast<size_t>(i)])
            lbm.setPendingAudioLevel(i, patched.bytes[static_cast<size_t>(i)]);

    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    std::vector<LevelSlot> slotList;
    for (RemoteClient* rc : rcm.clients()) {
        if (rc->isFree() || rc->ipAddresses().isEmpty()) continue;
        LevelSlot slot;
        slot.addresses.assign(rc->ipAddresses().begin(), rc->ipAddresses().end());
        // Translates the client's own strip order into main list positions, leaving out disabled
        // copies. Enabled copies 7 and 4 with a disabled 9 between them, found at main positions 2
        // and 0, give the order 2, 0.
        for (const auto& copy : rc->channelStripControllers()) {
            if (!copy || !copy->model().channelEnabled()) continue;
            slot.order.push_back(manager.indexOfChannelStripID(copy->csID()));
        }
        slotList.push_back(std::move(slot));
    }
    lbm.drainAll(slotList, [&rcm](const QString& address, const PlistValue& message) { rcm.sendTo(message, address); });

    // Read again, so the overviews get the frame as it stands after the slots were served.
    const LevelFrame routed = lbm.pendingAudioFrame();
    manager.updateLevels(routed.bytes.data());
}

// The worker's view of the strips: the input position the engine feeds the
// queues by, from the published state (an editor may have changed the
// strip's input since), and each strip's csID to hand its results back by.
void EngineTimers::refreshVisualsJob() {
    KSAudioEngine& engine = KSAudioEngine::sharedInstance();
    const EngineState& state = engine.state();
    const ControllerList& list = ChannelStripManager::sharedInstance().channelStripControllers();
    // The published state can be shorter than the list: 12 strips with 10 published give at most
    // 10 entries.
    const size_t n = std::min<size_t>({list.size(), state.strips.size(), static_cast<size_t>(kMaxChannelStrips)});
    VisualsJob job;
    // Until the state carries a sample rate, 48000 is assumed.
    job.sampleRate = state.sampleRate > 0 ? state.sampleRate : 48000;
    job.settings = VisualsSettings::current();
    job.strips.reserve(n);
    job.csIDs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const ChannelStripController* c = list[i].get();
        const EngineStrip& e = state.strips[i];
        VisualsStrip v;
        // List and published state are paired by index, so the csID must confirm that both mean
        // the same strip. On a mismatch the entry keeps its defaults but still takes its place,
        // which keeps strips and csIDs in step.
        if (c && c->csID() == e.csID) {
            v.indexInInputStream = e.indexInInputStream;
            v.gain = e.gain;
            v.scpEnabled = c->model().scpEnabled();
        }
        job.strips.push_back(v);
        job.csIDs.push_back(c ? c->csID() : 0);
    }
    // The job holds pointers into the engine's own queues, so the engine must outlive the worker's
    // use of the job.
    for (int k = 0; k < VisualsAnalyzer::kPositions; ++k) job.queues[static_cast<size_t>(k)] = &engine.inputQueue(k);
    job.readInputsFromHistories(state);
    worker_.setVisualsJob(std::move(job));
}

void EngineTimers::refreshStreamJobs() {
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    const int rate = KSAudioEngine::sharedInstance().state().sampleRate;
    auto streaming = [&rcm](int k) -> RemoteClient* {
        RemoteClient* rc = rcm.client(k);
        return rc && !rc->isFree() && rc->isStreaming() && rc->queues() ? rc : nullptr;
    };
    // This runs 500 times a second: when the streaming slots are as the
    // worker has them already, nothing is built or handed over.
    const auto handedOver = [&] {
        if (!streamJobsHandedOver_ || rate != streamRateHandedOver_) return false;
        // Walks the remembered jobs in step with the streaming slots. If slots 1 and 3 were handed
        // over and only 1 still streams, i ends at 1 against a size of 2, and the jobs are built
        // anew.
        size_t i = 0;
        for (int k = 0; k < RemoteClientManager::kSlotCount && k < kClientSlotCount; ++k) {
            const RemoteClient* rc = streaming(k);
            if (!rc) continue;
            if (i == handedOverStreamJobs_.size()) return false;
            const StreamJob& j = handedOverStreamJobs_[i++];
            const QSet<QString>& hosts = rc->streamTo();
            const auto inHosts = [&hosts](const QString& h) { return hosts.contains(h); };
            // The remembered hosts came from a set and hold no duplicates, so equal size plus
            // every host still present means the same hosts, whatever their order.
            if (j.slot != k || j.queues != rc->queues() || j.channels != rc->streamingChannels() ||
                j.compressed != rc->wantsCompressedAudio() || j.hosts.size() != size_t(hosts.size()) ||
                !std::all_of(j.hosts.begin(), j.hosts.end(), inHosts))
                return false;
        }
        return i == handedOverStreamJobs_.size();
    };
    if (handedOver()) return;
    std::vector<StreamJob> jobs;
    for (int k = 0; k < RemoteClientManager::kSlotCount && k < kClientSlotCount; ++k) {
        RemoteClient* rc = streaming(k);
        if (!rc) continue;
        StreamJob job;
        job.slot = k;
        job.queues = rc->queues();
        job.channels = rc->streamingChannels();
        job.compressed = rc->wantsCompressedAudio();
        job.hosts.assign(rc->streamTo().begin(), rc->streamTo().end());
        jobs.push_back(std::move(job));
    }
    // The copy is kept before the vector is moved away below. An empty list is handed over as
    // well, which tells the worker that no slot streams any more.
    handedOverStreamJobs_ = jobs;
    streamRateHandedOver_ = rate;
    streamJobsHandedOver_ = true;
    worker_.setStreamJobs(std::move(jobs), rate);
}

void EngineTimers::handOverVisuals() {
    refreshVisualsJob();
    visualsOutcomes_.clear();
    worker_.takeVisualsResults(visualsOutcomes_);
    const ControllerList& list = ChannelStripManager::sharedInstance().channelStripControllers();
    for (const VisualsOutcome& o : visualsOutcomes_) {
        // The strip may have moved since the worker measured it. A result for csID 7 at position 2
        // is used there only if that strip still has csID 7; otherwise the strip is looked up by
        // its ID. A negative position turns into a huge index and fails the range check.
        const size_t i = static_cast<size_t>(o.position);
        ChannelStripController* c = i < list.size() && list[i] && list[i]->csID() == o.csID
                                        ? list[i].get()
                                        : ChannelStripManager::controllerByID(o.csID);
        if (!c) continue;  // the strip went meanwhile
        ChannelStripState& s = c->state();
        // The level is replaced while the counters add up: two results for one strip with 2 and
        // then 3 clip hits leave the second rms and raise clipWarnings by 5.
        s.rms = o.rms;
        s.symmetryWarnings += o.hits.symmetryWarnings;
        s.meanWarnings += o.hits.meanWarnings;
        s.clipWarnings += o.hits.clipWarnings;
        s.lpfWarnings += o.hits.lpfWarnings;
        s.hfWarnings += o.hits.hfWarnings;
        s.peakWarnings += o.hits.peakWarnings;
    }
}

void EngineTimers::handOverStream() {
    refreshStreamJobs();
    streamMessages_.clear();
    worker_.takeStreamMessages(streamMessages_);
    for (const StreamMessage& m : streamMessages_) {
        if (streamSend_)
            streamSend_(m.message, m.host);
        else
            ClientManager::sharedInstance().sendStream(m.message, m.host);
    }
    // Emptied at once, so the sent messages are not held until the next pass.
    streamMessages_.clear();
}

// The job is refreshed before the pass so that it works on the current strips; the hand-over then
// refreshes it once more for the pass that follows.
int EngineTimers::visualsPass() {
    refreshVisualsJob();
    const int windows = worker_.visualsPass();
    handOverVisuals();
    return windows;
}

void EngineTimers::streamPass() {
    refreshStreamJobs();
    worker_.streamPass();
    handOverStream();
}

}  // namespace ks
