#pragma once
// A clean strip model for each test: a fresh program (TestProgram.h) whose
// engine has 16 inputs at 48 kHz (no device), so default settings, empty
// strip, snapshot and performer lists and five free client slots, with every
// client message captured instead of sent.

#include "TestProgram.h"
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
        rebuildProgram(stripModelOptions());
        ks::RemoteClientManager::sharedInstance().setSendFunctions(
            [this](const ks::PlistValue& m) { sent.push_back({QString(), m}); },
            [this](const ks::PlistValue& m, const QString& ip) { sent.push_back({ip, m}); });
        sent.clear();
        logLines.clear();
    }

    void TearDown() override {
        ks::RemoteClientManager::sharedInstance().setSendFunctions(nullptr, nullptr);
        ks::setSystemLogSink(nullptr);
    }

    // A program without a device whose engine has 16 inputs at 48 kHz.
    static ks::AppOptions stripModelOptions() {
        ks::AppOptions o = headlessOptions();
        o.inputChannelsWithoutDevice = 16;
        o.sampleRateWithoutDevice = 48000;
        return o;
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
