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

namespace ks {

EngineTimers& EngineTimers::sharedInstance() {
    static EngineTimers* t = new EngineTimers();
    return *t;
}

EngineTimers::EngineTimers() {
    levelTimer_.setTimerType(Qt::PreciseTimer);
    levelTimer_.setInterval(kLevelTickMs);
    visualsTimer_.setTimerType(Qt::PreciseTimer);
    visualsTimer_.setInterval(kVisualsMs);
    streamTimer_.setTimerType(Qt::PreciseTimer);
    streamTimer_.setInterval(kStreamMs);
    connect(&levelTimer_, &QTimer::timeout, this, &EngineTimers::levelTick);
    connect(&visualsTimer_, &QTimer::timeout, this, &EngineTimers::visualsPass);
    connect(&streamTimer_, &QTimer::timeout, this, &EngineTimers::streamPass);
    visualsStrips_.reserve(kMaxChannelStrips);
    visualsResults_.resize(kMaxChannelStrips);
    for (auto& e : encoders_) e = std::make_unique<ClientStreamEncoder>(48000);
}

LongBufferManager& EngineTimers::levels() { return LongBufferManager::sharedInstance(); }

// Input thread: the frame goes to the histories, then every warning mark
// that frame carried is done.
void EngineTimers::Sink::produceOne(const int8_t* frame, int len) {
    LongBufferManager::sharedInstance().produceOne(frame, len);
    for (const auto& c : ChannelStripManager::sharedInstance().channelStripControllers()) {
        if (!c) continue;
        ChannelStripState& s = c->state();
        if (s.warningAck.load() && s.warningAddedToBuffer.load()) {
            s.warningAck = false;
            s.warningAddedToBuffer = false;
        }
    }
}

void EngineTimers::startLevelTick() {
    KSAudioEngine& engine = KSAudioEngine::sharedInstance();
    engine.core().setLevelFrameSink(&sink_);
    if (levelTimer_.isActive()) return;
    levelTimer_.start();
    // The visuals and stream passes run while the engine listens.
    connect(&engine, &KSAudioEngine::listeningChanged, this, [this](bool on) {
        if (on)
            startAudioTimers();
        else
            stopAudioTimers();
    });
    if (engine.isListening()) startAudioTimers();
}

void EngineTimers::startAudioTimers() {
    if (UserSettingsManager::sharedInstance().actAsClient) return;
    if (!visualsTimer_.isActive()) visualsTimer_.start();
    if (!streamTimer_.isActive()) streamTimer_.start();
}

void EngineTimers::stopAudioTimers() {
    visualsTimer_.stop();
    streamTimer_.stop();
}

void EngineTimers::stopAll() {
    stopAudioTimers();
    levelTimer_.stop();
}

void EngineTimers::levelTick() {
    LongBufferManager& lbm = levels();
    ChannelStripManager& manager = ChannelStripManager::sharedInstance();
    const ControllerList& list = manager.channelStripControllers();
    const auto& table = WirelessManager::sharedInstance().devices();
    const size_t n = std::min<size_t>(list.size(), kLevelFrameBytes);

    std::vector<LevelStripSource> sources(n);
    for (size_t i = 0; i < n; ++i) {
        const ChannelStripController* c = list[i].get();
        if (!c) continue;
        LevelStripSource& src = sources[i];
        src.warningAck = c->state().warningAck.load();
        const QString& name = c->model().wirelessName();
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

    LevelFrame pending = lbm.pendingAudioFrame();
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
        for (const auto& copy : rc->channelStripControllers()) {
            if (!copy || !copy->model().channelEnabled()) continue;
            slot.order.push_back(manager.indexOfChannelStripID(copy->csID()));
        }
        slotList.push_back(std::move(slot));
    }
    lbm.drainAll(slotList, [&rcm](const QString& address, const PlistValue& message) { rcm.sendTo(message, address); });

    const LevelFrame routed = lbm.pendingAudioFrame();
    manager.updateLevels(routed.bytes.data());
}

int EngineTimers::visualsPass() {
    QElapsedTimer clock;
    clock.start();
    KSAudioEngine& engine = KSAudioEngine::sharedInstance();
    const EngineState& state = engine.state();
    const double rate = state.sampleRate > 0 ? state.sampleRate : 48000;
    if (analyzer_.sampleRate() != rate) analyzer_.setSampleRate(rate);

    // The input position is the one the engine feeds the queues by, from the
    // published state (an editor may have changed the strip's input since).
    const ControllerList& list = ChannelStripManager::sharedInstance().channelStripControllers();
    const size_t n = std::min<size_t>({list.size(), state.strips.size(), static_cast<size_t>(kMaxChannelStrips)});
    visualsStrips_.clear();
    for (size_t i = 0; i < n; ++i) {
        const ChannelStripController* c = list[i].get();
        const EngineStrip& e = state.strips[i];
        VisualsStrip v;
        if (c && c->csID() == e.csID) {
            v.indexInInputStream = e.indexInInputStream;
            v.gain = e.gain;
            v.scpEnabled = c->model().scpEnabled();
        }
        visualsStrips_.push_back(v);
    }
    for (int k = 0; k < VisualsAnalyzer::kPositions; ++k) inputQueues_[static_cast<size_t>(k)] = &engine.inputQueue(k);
    int measurable = 0;
    for (const VisualsStrip& v : visualsStrips_)
        if (v.indexInInputStream >= 0 && v.indexInInputStream < VisualsAnalyzer::kPositions) ++measurable;
    const VisualsSettings settings = VisualsSettings::current();
    // Normally one window per strip; after a stall of the main thread the
    // pass catches up on what has queued meanwhile (a few windows at most).
    int windows = 0;
    for (int round = 0; round < kMaxCatchUpRounds; ++round) {
        std::fill(visualsResults_.begin(), visualsResults_.end(), VisualsStripResult{});
        const int taken = analyzer_.runPass(visualsStrips_, inputQueues_, settings, std::span(visualsResults_.data(), n));
        windows += taken;
        storeVisualsResults(n);
        if (taken == 0 || taken < measurable) break;
    }
    const double windowMs = analyzer_.windowLength() * 1000.0 / rate;
    PerformanceManager::sharedInstance().setScpUI(static_cast<float>(clock.nsecsElapsed() / 1e6 / windowMs));
    return windows;
}

void EngineTimers::storeVisualsResults(size_t n) {
    const ControllerList& list = ChannelStripManager::sharedInstance().channelStripControllers();
    n = std::min(n, list.size());
    for (size_t i = 0; i < n; ++i) {
        const VisualsStripResult& r = visualsResults_[i];
        if (!r.measured || !list[i]) continue;
        ChannelStripState& s = list[i]->state();
        s.rms = r.rms;
        s.symmetryWarnings += r.hits.symmetry;
        s.meanWarnings += r.hits.mean;
        s.clipWarnings += r.hits.clip;
        s.lpfWarnings += r.hits.lpf;
        s.hfWarnings += r.hits.hf;
        s.peakWarnings += r.hits.peak;
    }
}

void EngineTimers::streamPass() {
    QElapsedTimer clock;
    clock.start();
    const int rate = KSAudioEngine::sharedInstance().state().sampleRate;
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    for (int k = 0; k < RemoteClientManager::kSlotCount; ++k) {
        RemoteClient* rc = rcm.client(k);
        if (!rc || rc->isFree() || !rc->isStreaming() || !rc->queues()) continue;
        ClientStreamEncoder& enc = *encoders_[static_cast<size_t>(k)];
        if (rate > 0 && enc.sampleRate() != rate) enc.setSampleRate(rate);
        const std::vector<PlistValue> messages =
            enc.pass(rc->queues()->streamLeft, rc->queues()->streamRight, rc->streamingChannels(),
                     rc->wantsCompressedAudio());
        for (const PlistValue& m : messages)
            for (const QString& host : rc->streamTo()) {
                if (streamSend_)
                    streamSend_(m, host);
                else
                    ClientManager::sharedInstance().sendStream(m, host);
            }
    }
    PerformanceManager::sharedInstance().setStream(static_cast<float>(clock.nsecsElapsed() / 1e6 / (1000.0 / 375.0)));
}

}  // namespace ks
