#pragma once
// A clean strip model for each test: default settings, an engine with 16
// inputs at 48 kHz (no device), empty strip, snapshot and performer lists,
// five free client clientSlots, and every client message captured instead of sent.

#include "audio/KSAudioEngine.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/UserSettingsManager.h"
#include "performers/PlayerManager.h"
#include "platform/Log.h"
#include "snapshots/SnapshotManager.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

namespace kstest {

struct SentMessage {
    QString ip;  // empty: to every client
    ks::PlistValue message;
    QString command() const { return message.value(u"Command").toString(); }
    ks::PlistValue value() const { return message.value(u"Value"); }
};

class StripModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ks::setSystemLogSink([this](const QString& line) { logLines << line; });
        ks::UserSettingsManager::resetForTesting();
        auto& engine = ks::KSAudioEngine::sharedInstance();
        engine.setAvailableChannelsForTesting(16);
        engine.setSampleRateForTesting(48000);
        auto& clientSlots = ks::RemoteClientManager::sharedInstance();
        for (ks::RemoteClient* slot : clientSlots.clients()) {
            for (const QString& ip : QStringList(slot->ipAddresses().begin(), slot->ipAddresses().end()))
                slot->removeIpAddress(ip);
            for (const QString& ip : QStringList(slot->streamTo().begin(), slot->streamTo().end()))
                slot->removeStreamTo(ip);
            slot->setSoloOn(true);
            slot->setGroupStates(std::vector<int>(8, 0));
            slot->updateWithControllers({});
            slot->setAudioOutput(-1);
            slot->setStreamingChannels(1);
            slot->setWantsCompressedAudio(false);
            slot->setClientName(slot->isMasterClient() ? "Master" : QString("Client %1").arg(slot->slotNumber() + 1));
            slot->setPlayedCSID(-1);
            slot->setDelayInSamples(0);
        }
        clientSlots.setMonitorOutputChannel(0);
        clientSlots.setOutputChannelCount(-1);
        clientSlots.updateOutputChannelMap();
        clientSlots.setReceiverLookup(nullptr);
        clientSlots.setSendFunctions([this](const ks::PlistValue& m) { sent.push_back({QString(), m}); },
                               [this](const ks::PlistValue& m, const QString& ip) { sent.push_back({ip, m}); });
        ks::SnapshotManager::updateFromPropertyArray(ks::PlistValue::array());
        auto& manager = ks::ChannelStripManager::sharedInstance();
        manager.initFromProperyArray(ks::PlistValue());
        for (int g = 1; g <= 8; ++g) manager.setGroupState(g, 0);
        ks::PlayerManager::sharedInstance().players().clear();
        sent.clear();
        logLines.clear();
    }

    void TearDown() override {
        ks::RemoteClientManager::sharedInstance().setSendFunctions(nullptr, nullptr);
        ks::ChannelStripManager::sharedInstance().initFromProperyArray(ks::PlistValue());
        ks::SnapshotManager::updateFromPropertyArray(ks::PlistValue::array());
        ks::setSystemLogSink(nullptr);
    }

    static ks::ChannelStripManager& manager() { return ks::ChannelStripManager::sharedInstance(); }
    static ks::RemoteClientManager& clientSlots() { return ks::RemoteClientManager::sharedInstance(); }
    static ks::ControllerList& mainList() { return manager().channelStripControllers(); }
    static ks::ChannelStripController& strip(int i) { return *mainList().at(i); }

    // Appends n strips through the strip manager (inputs 0, 1, ...).
    static void createStrips(int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(manager().createChannelStrip());
    }

    // Commands sent to one address (or, with an empty ip, to everyone), in order.
    QStringList commandsTo(const QString& ip) const {
        QStringList out;
        for (const auto& m : sent)
            if (m.ip == ip) out << m.command();
        return out;
    }
    // The last message of a command sent to that address.
    ks::PlistValue lastValue(const QString& ip, const QString& command) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->ip == ip && it->command() == command) return it->value();
        return {};
    }
    bool logged(const QString& line) const { return logLines.contains(line); }

    std::vector<SentMessage> sent;
    QStringList logLines;
};

// csIDs of an array value.
inline std::vector<int64_t> ids(const ks::PlistValue& v) {
    std::vector<int64_t> out;
    for (const auto& i : v.items()) out.push_back(i.toInt());
    return out;
}

}  // namespace kstest
