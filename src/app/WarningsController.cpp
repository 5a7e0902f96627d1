// The warnings tick: the desk's warnings, the header's load and alarm, and
// the performer window's receiver line.
#include "app/WarningsController.h"

#include "app/HeaderText.h"
#include "app/MainHeaderView.h"
#include "app/SecondaryWindows.h"
#include "app/ViewController.h"
#include "audio/PerformanceManager.h"
#include "core/ChannelStripManager.h"
#include "core/UserSettingsManager.h"
#include "platform/Clock.h"
#include "platform/LongAudioRingBuffer.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManager.h"

#include <QTimer>

namespace ks {

// Once a second, evaluates the strips' warnings, hands the load and the alarm state to the header,
// and refreshes the receiver line of an open performer window. Construction only stores the two
// references, which must outlive this object, and the default load source; nothing ticks before
// startTimer. Each tick evaluates the warnings before it asks whether one is on, so the header
// shows the current state.
WarningsController::WarningsController(ViewController& main, SecondaryWindows& windows)
    : main_(main), windows_(windows) {
    loadSource_ = [] { return PerformanceManager::sharedInstance().getLoad(); };
}

void WarningsController::startTimer() {
    // Timer and connection are made once, so a repeated call restarts the running interval instead
    // of doubling the ticks.
    if (!warningsTimer_) {
        warningsTimer_ = new QTimer(this);
        warningsTimer_->setInterval(1000);
        connect(warningsTimer_, &QTimer::timeout, this, &WarningsController::updateWarnings);
    }
    warningsTimer_->start();
}

void WarningsController::updateWarnings() {
    const UserSettingsManager& settings = UserSettingsManager::sharedInstance();
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    // Read before the reset below, so the reset cannot touch the figure shown. An empty source
    // counts as load 0.
    const int load = loadSource_ ? loadSource_() : 0;
    PerformanceManager::sharedInstance().reset();

    csm.updateWarnings();
    main_.header()->applyWarningsTick(load, csm.isWarningOn(), settings.disableAllWarnings);

    // The performer window's receiver line.
    PerformerWindowLink* performerWindow = windows_.playerViewController();
    if (!performerWindow || performerWindow->isClosed()) return;
    // A playback of the past keeps its own text.
    if (PlaybackManager::isPlaying()) return;
    const int i = performerWindow->channelIndex();
    const ControllerList& list = csm.channelStripControllers();
    // The window may hold an index that no strip has; its line then stays as it was.
    if (i < 0 || i >= int(list.size())) return;
    const QString name = list[size_t(i)]->model().wirelessName();
    const auto& devices = WirelessManager::sharedInstance().devices();
    auto it = devices.find(name);
    // An unknown name and an empty entry are treated alike: the line is still rewritten, so no
    // earlier reading lingers.
    if (it == devices.end() || !it->second) {
        performerWindow->setReceiverLine(header::receiverLine(nullptr));
        return;
    }
    const WirelessDevice& w = *it->second;
    const header::ReceiverReading r{w.name, readBattery(true, w.battery, w.batteryMinutes, w.lastSeen, Clock::now()),
                                    w.freq};
    performerWindow->setReceiverLine(header::receiverLine(&r));
}

}  // namespace ks
