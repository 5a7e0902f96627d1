/*
 * Turns the strip list and the client slots into one EngineState and hands it to the audio engine,
 * again when they change. buildState() makes the state, signature() boils strips and slots down to
 * one number, and publish() remembers that number as it sends. The timer, the notifications and
 * the group button signal lead to checkForChanges(), which publishes only when the number differs
 * from the remembered one. start() hooks these up and stop() unhooks them.
 */
#include "app/EngineBridge.h"

#include "audio/KSAudioEngine.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/UserSettingsManager.h"
#include "platform/NotificationCenter.h"

namespace ks {

namespace {

EngineStrip engineStrip(const ChannelStripController& c) {
    EngineStrip e;
    const ChannelStripModel& m = c.model();
    e.csID = m.csID();
    e.audioInput = m.audioInput();
    e.gain = m.gain();
    e.pan = m.pan();
    e.channelState = static_cast<int>(c.state().channelState());
    e.channelEnabled = m.channelEnabled();
    e.audioAvailable = c.audioAvailable();
    e.history = c.longBuffer();
    e.playback = c.playbackCursor();
    return e;
}

// Each step folds in the earlier value, so the order of the calls counts. The added constant makes
// a zero count too: with h and v both 0, h becomes 0x9e3779b97f4a7c15 instead of staying 0.
inline void mix(uint64_t& h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

void mixStrip(uint64_t& h, const ChannelStripController& c) {
    const ChannelStripModel& m = c.model();
    mix(h, static_cast<uint64_t>(m.csID()));
    mix(h, static_cast<uint64_t>(static_cast<int64_t>(m.audioInput())));
    mix(h, static_cast<uint64_t>(static_cast<int64_t>(m.gain())));
    mix(h, static_cast<uint64_t>(static_cast<int64_t>(m.pan())));
    mix(h, c.state().channelState());
    // Three flags packed into one value: a strip that is enabled and has history but no audio
    // gives 1 | 4 = 5.
    mix(h, (m.channelEnabled() ? 1u : 0u) | (c.audioAvailable() ? 2u : 0u) | (m.audioHistory() ? 4u : 0u));
    // The buffer's address stands for its identity: another buffer changes the digest, new samples
    // in the same buffer do not.
    mix(h, reinterpret_cast<uintptr_t>(c.longBuffer().get()));
}

}  // namespace

EngineBridge& EngineBridge::sharedInstance() {
    return CurrentInstance<EngineBridge>::get("EngineBridge");
}

EngineBridge::EngineBridge() {
    watch_.setInterval(20);
    connect(&watch_, &QTimer::timeout, this, &EngineBridge::checkForChanges);
}

// Null entries are left out, so a strip's index in s.strips can be lower than its index in the
// controller list. Readers that pair the two must compare csIDs.
EngineState EngineBridge::buildState() {
    EngineState s;
    const ControllerList& list = ChannelStripManager::sharedInstance().channelStripControllers();
    s.strips.reserve(list.size());
    for (const auto& c : list)
        if (c) s.strips.push_back(engineStrip(*c));

    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    for (int k = 0; k < kClientSlotCount; ++k) {
        RemoteClient* rc = rcm.client(k);
        EngineSlot& slot = s.clients[static_cast<size_t>(k)];
        // A slot without a client keeps the default values of EngineSlot.
        if (!rc) continue;
        slot.isFree = rc->isFree();
        if (k == kMasterClientSlot) {
            slot.strips = s.strips;  // the Master slot works on the main list
        } else {
            for (const auto& c : rc->channelStripControllers())
                if (c) slot.strips.push_back(engineStrip(*c));
        }
        slot.streamingChannels = rc->streamingChannels();
        slot.streaming = rc->isStreaming();
        slot.outputInStream = rcm.clientOutputInStream(k);
        slot.queues = rc->queues();
        slot.playback = rc->playbackRequest();
    }
    s.gainMode = UserSettingsManager::sharedInstance().gainMode.load(std::memory_order_relaxed);
    return s;
}

uint64_t EngineBridge::signature() {
    uint64_t h = 0x5bd1e995;
    const ControllerList& list = ChannelStripManager::sharedInstance().channelStripControllers();
    mix(h, list.size());
    for (const auto& c : list)
        if (c) mixStrip(h, *c);
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    for (int k = 0; k < kClientSlotCount; ++k) {
        RemoteClient* rc = rcm.client(k);
        if (!rc) continue;
        mix(h, (rc->isFree() ? 1u : 0u) | (rc->isStreaming() ? 2u : 0u));
        mix(h, static_cast<uint64_t>(rc->streamingChannels()));
        mix(h, static_cast<uint64_t>(static_cast<int64_t>(rcm.clientOutputInStream(k))));
        // The Master slot's strips are the main list, which is already mixed in above.
        if (k == kMasterClientSlot) continue;
        const ControllerList& copies = rc->channelStripControllers();
        mix(h, copies.size());
        for (const auto& c : copies)
            if (c) mixStrip(h, *c);
    }
    mix(h, static_cast<uint64_t>(UserSettingsManager::sharedInstance().gainMode.load(std::memory_order_relaxed)));
    return h;
}

void EngineBridge::publish() {
    // Remembered before the state goes out, so a check that runs during or after the publishing
    // finds nothing new and does not send the same state twice.
    lastSignature_ = signature();
    ++publishCount_;
    EngineState s = buildState();
    if (publisher_)
        publisher_(std::move(s));
    else
        KSAudioEngine::sharedInstance().publishState(std::move(s));
}

void EngineBridge::checkForChanges() {
    if (signature() != lastSignature_) publish();
}

void EngineBridge::start() {
    if (watch_.isActive()) return;
    NotificationCenter& nc = NotificationCenter::defaultCenter();
    for (const char* name : {"ChannelStripsEdited", "ChannelStripsUpdated", "SnapshotsUpdated", "snapshotSelected"})
        nc.addObserver(QString::fromLatin1(name), [this](const Notification&) { checkForChanges(); }, this);
    // A changed channel map publishes without comparing digests.
    connect(&ChannelStripManager::sharedInstance(), &ChannelStripManager::channelMapChanged, this,
            [this] { publish(); });
    // Desk group clicks and long clicks: the members' states change right
    // after the group's, so the check runs once the click is handled.
    connect(&ChannelStripManager::sharedInstance(), &ChannelStripManager::groupButtonChanged, this,
            [this] { checkForChanges(); }, Qt::QueuedConnection);

    watch_.start();
    publish();
}

// The timer's own connection, made in the constructor, stays in place, so start() can be called
// again.
void EngineBridge::stop() {
    watch_.stop();
    NotificationCenter::defaultCenter().removeObservers(this);
    disconnect(&ChannelStripManager::sharedInstance(), nullptr, this, nullptr);
}

}  // namespace ks
