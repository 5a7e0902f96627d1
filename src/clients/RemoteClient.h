#pragma once
// One client slot: the state the desk keeps for the remote client apps bound
// to it. Slots 0 to 3 keep their own copies of the channel strips (own order,
// enabled flags, solo and group states; the audio histories are shared with
// the local strips); the Master slot works on the main strip list itself.
//
// Main thread, except the values marked for the audio threads, which are read
// whole without locks. The copies change only while the engine is stopped or
// muted.

#include "audio/EngineState.h"
#include "core/ChannelState.h"
#include "core/ChannelStripController.h"
#include "core/ClientSlots.h"
#include "core/SharedValue.h"
#include "platform/PlistValue.h"

#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace ks {


class RemoteClient : public ClientSlot {
public:
    RemoteClient(int slotNumber, const QString& name, bool isMaster);
    RemoteClient(const RemoteClient&) = delete;
    RemoteClient& operator=(const RemoteClient&) = delete;

    int slotNumber() const { return slotNumber_; }
    bool isMasterClient() const override { return isMaster_; }
    void setIsMasterClient(bool m) { isMaster_ = m; }
    const QString& clientName() const { return clientName_; }
    void setClientName(const QString& n) { clientName_ = n; }

    // ---- bound addresses -----------------------------------------------------
    const QSet<QString>& ipAddresses() const override { return ipAddresses_; }
    void addIpAddress(const QString& ip);
    bool removeIpAddress(const QString& ip);
    // Audio threads: no client bound (no mix, no output, no stream, no levels).
    bool isFree() const { return free_; }
    const QSet<QString>& streamTo() const { return streamTo_; }
    void addStreamTo(const QString& ip);
    bool removeStreamTo(const QString& ip);
    // Audio threads: some address receives the slot's stream.
    bool isStreaming() const { return streaming_; }

    // ---- strip copies ----------------------------------------------------------
    // The slot's strips; for the Master slot the main list itself.
    ControllerList& channelStripControllers() override;
    const ControllerList& channelStripControllers() const;
    void addController(const ChannelStripController& local) override;
    void removeController(const ChannelStripController& local) override;
    void updateController(const ChannelStripController& local);
    // Fresh copies of the given strips, in their order (no histories yet).
    void updateWithControllers(const ControllerList& list);
    // Each copy takes the history of the local strip with its csID.
    void updateLongBufferReferences();
    void updateInputStreamPositions();
    int getInputStreamIndex(int64_t csID) const;
    // Overall index in the main list, or -1.
    int getIndexOfCS(int64_t csID) const;
    ChannelStripController* controllerByID(int64_t csID) const override;

    // ---- saved form ("clients" entry of a show) -----------------------------------
    PlistValue propertyArray() const;
    // Takes "name" (else "Client %d"), "audioOutput" (below 1, or at or above
    // outputChannelCount when that is known (>= 0), reads as -1) and the
    // copies under "controllers" (at most 128; entries that are not
    // dictionaries are skipped). The Master slot takes only name and output.
    bool updateFromPropertyArray(const PlistValue& entry, int outputChannelCount = -1);

    // ---- levels ---------------------------------------------------------------
    void updateChannelOrder();
    // The frame's bytes of the slot's enabled strips, in the slot's order, in a
    // buffer owned by the slot; *levelCount gets their number. Allocates nothing.
    const uint8_t* rearrangeLevels(const uint8_t* frame, int* levelCount);
    const std::array<int32_t, kMaxChannelStrips>& channelStripOrder() const { return channelStripOrder_; }

    // ---- solo and groups --------------------------------------------------------
    // The Master slot answers the desk's setting.
    bool soloOn() const override;
    void setSoloOn(bool on) { soloOn_ = on; }
    std::vector<int> groupStates() const override { return groupStates_; }
    void setGroupStates(const std::vector<int>& states) override;
    void soloClear();
    void soloHardClear() override;
    void updateControllersFromSnapshot(const SceneGroups* snapshot) override;
    PlistValue hardSoloedChannels() const;
    PlistValue activeChannels() const;
    PlistValue autoSoloedChannels() const;
    PlistValue wirelessInfo() const override;
    void sendChannelAndGroupStates() const override;

    // ---- output and stream settings (audio threads read them whole) ---------------
    // 0-based right channel of the output pair (left = audioOutput - 1); -1 none.
    int32_t audioOutput() const { return audioOutput_; }
    void setAudioOutput(int32_t o) { audioOutput_ = o; }
    bool hasOutputPair() const { return audioOutput_ >= 1; }
    int32_t streamingChannels() const { return streamingChannels_; }
    void setStreamingChannels(int32_t n) { streamingChannels_ = n == 2 ? 2 : 1; }
    bool wantsCompressedAudio() const { return wantsCompressedAudio_; }
    void setWantsCompressedAudio(bool b) { wantsCompressedAudio_ = b; }
    // Playback of the past on the slot's pair: runs while both are above 0.
    int64_t playedCSID() const { return playback_->playedCSID.load(std::memory_order_acquire); }
    void setPlayedCSID(int64_t id) { playback_->playedCSID.store(id, std::memory_order_release); }
    int32_t delayInSamples() const { return playback_->delayInSamples.load(std::memory_order_acquire); }
    void setDelayInSamples(int32_t d) { playback_->delayInSamples.store(d, std::memory_order_release); }
    // The same request as the engine reads it.
    const std::shared_ptr<PlaybackRequest>& playbackRequest() const { return playback_; }
    // The slot's mix and stream queues (made with the slot).
    const std::shared_ptr<ClientSlotQueues>& queues() const { return queues_; }

private:
    PlistValue idsInState(uint32_t a, uint32_t b) const;
    ChannelStripController* lastCopyWithID(int64_t csID) const;

    int slotNumber_;
    bool isMaster_;
    QString clientName_;
    QSet<QString> ipAddresses_;
    QSet<QString> streamTo_;
    SharedValue<bool> free_{true};
    SharedValue<bool> streaming_{false};
    ControllerList copies_;
    std::array<int32_t, kMaxChannelStrips> channelStripOrder_{};
    std::array<uint8_t, kMaxChannelStrips> levels_{};
    bool soloOn_ = true;
    std::vector<int> groupStates_ = std::vector<int>(kGroupCount, GroupStateOff);
    SharedValue<int32_t> audioOutput_{-1};
    SharedValue<int32_t> streamingChannels_{1};
    SharedValue<bool> wantsCompressedAudio_{false};
    std::shared_ptr<PlaybackRequest> playback_ = std::make_shared<PlaybackRequest>();
    std::shared_ptr<ClientSlotQueues> queues_ = std::make_shared<ClientSlotQueues>();
};

}  // namespace ks
