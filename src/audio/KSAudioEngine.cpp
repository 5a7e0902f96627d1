/*
 * Runs device selection, start and stop, state publishing and loss handling for one JACK client on
 * the main thread, while the process thread runs the core. Opening a client copies its channel
 * counts and rate into members; publishState() stamps those, with the output routing, onto the
 * strip state and hands the whole to the core. Losses noted on JACK threads arrive through a
 * descriptor watched by a socket notifier. The order stop, wait for cycles, close matters, because
 * the reclaimer is told that audio has ended only once no cycle can still be reading retired
 * memory.
 */
#include "audio/KSAudioEngine.h"

#include "platform/AudioReclaimer.h"
#include "core/UserSettingsManager.h"
#include "platform/Log.h"

#include <jack/jack.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ks {

KSAudioEngine& KSAudioEngine::sharedInstance() {
    return CurrentInstance<KSAudioEngine>::get("KSAudioEngine");
}

// core_ is built before jack_, which keeps a reference to it, and so also outlives it on
// destruction.
KSAudioEngine::KSAudioEngine(QObject* parent)
    : QObject(parent), core_(PerformanceManager::sharedInstance(), PlaybackManager::sharedInstance()), jack_(core_) {
    auto& settings = UserSettingsManager::sharedInstance();
    bufferLen_ = settings.bufferLength;
    core_.setGainModeSource(&settings.gainMode);
    // The descriptor is negative when the eventfd could not be created; no notifier is made then.
    if (jack_.notifyFd() >= 0) {
        notifier_ = new QSocketNotifier(jack_.notifyFd(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { onJackNotice(); });
    }
    reportTimer_.setInterval(1000);
    connect(&reportTimer_, &QTimer::timeout, this, [this] { reportFigures(); });
    // Gives the core a first state before a device is open; with no rate known yet it carries
    // 48000 Hz.
    republish();
}

// The notifier is a child of this object, but QObject deletes its children only after the members,
// jack_ and its descriptor included, are destroyed. Hence the explicit delete.
KSAudioEngine::~KSAudioEngine() {
    closeDevices();
    delete notifier_;  // before the descriptor it watches goes
    notifier_ = nullptr;
}

// ---- Devices ----

namespace {

// The direction only filters; each entry carries both counts. A device with 2 capture ports and no
// playback port is listed with 2 and 0 for capture and left out for playback.
QList<AudioDevice> listDevices(jack_client_t* client, bool capture) {
    QList<AudioDevice> out;
    for (const auto& d : JackClient::devicesOf(client)) {
        if (capture ? d.capturePorts.empty() : d.playbackPorts.empty()) continue;
        const QString name = QString::fromStdString(d.name);
        out.push_back({name, name, static_cast<int>(d.capturePorts.size()), static_cast<int>(d.playbackPorts.size())});
    }
    return out;
}

}  // namespace

QList<AudioDevice> KSAudioEngine::inputDevices() const {
    // An open client answers for itself; the shared probe is used only while there is none.
    if (jack_.isOpen()) return listDevices(jack_.handle(), true);
    jack_client_t* probe = JackClient::sharedProbe(serverName_.toStdString());
    if (!probe) return {};
    return listDevices(probe, true);
}

QList<AudioDevice> KSAudioEngine::outputDevices() const {
    if (jack_.isOpen()) return listDevices(jack_.handle(), false);
    jack_client_t* probe = JackClient::sharedProbe(serverName_.toStdString());
    if (!probe) return {};
    return listDevices(probe, false);
}

int KSAudioEngine::serverSampleRate() const {
    if (jack_.isOpen()) return jack_.sampleRate();
    jack_client_t* probe = JackClient::sharedProbe(serverName_.toStdString());
    return probe ? static_cast<int>(jack_get_sample_rate(probe)) : 0;
}

bool KSAudioEngine::takeDefaultDevices() {
    const QList<AudioDevice> ins = inputDevices();
    const QList<AudioDevice> outs = outputDevices();
    // The output is taken even when there is no input, so a false result can still have changed
    // the current output device.
    if (!outs.isEmpty()) currentOutputDeviceUID_ = outs.first().uid;
    if (ins.isEmpty()) return false;
    currentInputDeviceUID_ = ins.first().uid;
    return true;
}

int KSAudioEngine::initializeEngineWithCurrentDevices() {
    // Read before stopListening() clears the flag, so that a successful reopen can resume. After a
    // failed one the engine stays stopped.
    const bool wasListening = listening_;
    if (listening_) stopListening();
    jack_.close();
    AudioReclaimer::instance().setAudioRunning(false);

    // The buffer length is a request (to PipeWire, as frames at the server's
    // rate); the server decides the period. A latency the user exported wins.
    JackEngineClient::OpenResult r =
        jack_.open(serverName_.toStdString(), "Kestrune", currentInputDeviceUID_.toStdString(),
                   currentOutputDeviceUID_.toStdString(), bufferLen_);
    if (!r.latencyRequest.empty())
        systemLog(QString("Period requested: PIPEWIRE_LATENCY=%1").arg(QString::fromStdString(r.latencyRequest)));
    // listening_ is already false here, so a failed call is only printed. A port that would not
    // connect therefore does not undo an open that otherwise succeeded.
    for (const auto& [status, op] : r.failedCalls) checkResult(status, op.c_str());
    if (!r.ok) {
        lastError_ = QString::fromStdString(r.error);
        systemLog(QString("Audio devices not opened: %1").arg(lastError_));
        // The device names asked for are kept, so a later call tries them again.
        availableChannels_ = 0;
        outputChannels_ = 0;
        sampleRate_ = 0;
        republish();
        return 0;
    }
    lastError_.clear();
    if (r.inputFellBack) systemLog("In device not found!");
    if (r.outputFellBack) systemLog("Out device not found!");
    else systemLog(QString("Current output device id %1").arg(QString::fromStdString(r.outputDevice)));
    // The names really opened replace those asked for, so after a fallback the next reopen asks
    // for the fallback device.
    currentInputDeviceUID_ = QString::fromStdString(r.inputDevice);
    currentOutputDeviceUID_ = QString::fromStdString(r.outputDevice);
    availableChannels_ = jack_.inputChannels();
    outputChannels_ = jack_.outputChannels();
    sampleRate_ = jack_.sampleRate();
    KS_LOG("Got %d channels from QX", availableChannels_);
    systemLog(QString("Using %1 as input device").arg(currentInputDeviceUID_));
    systemLog(QString("Using %1 as output device").arg(currentOutputDeviceUID_));
    republish();
    if (wasListening) startListening();
    return availableChannels_;
}

void KSAudioEngine::closeDevices() {
    if (listening_) stopListening();
    jack_.close();
    AudioReclaimer::instance().setAudioRunning(false);  // no process thread is left
}

// ---- Lifecycle ----

void KSAudioEngine::startListening() {
    if (listening_) return;
    listening_ = true;
    // Only a running client has an audio thread that may still see retired memory.
    if (jack_.isOpen()) AudioReclaimer::instance().setAudioRunning(true);
    republish();  // client-only mode is read at each start
    // The baseline for the reports: slow buffers counted before this start are not reported as
    // new.
    reportedSlowBuffers_ = core_.slowBufferCount();
    core_.setListening(true);
    reportTimer_.start();
    if (!UserSettingsManager::sharedInstance().actAsClient) systemLog("Changed to 1");
    systemLog("Started listening");
    emit listeningChanged(true);
}

void KSAudioEngine::stopListening() {
    if (!listening_) return;
    // Cleared first, so a nested call returns at once.
    listening_ = false;
    reportTimer_.stop();
    core_.setListening(false);
    // Once a cycle has passed no pass reads the state or the strips any more.
    // A server that went away proves nothing: its client's process thread may
    // still be inside a cycle, so retired memory is kept until the client is
    // closed.
    const bool passed = !jack_.isOpen() || waitForCycles(2);
    if (passed) {
        AudioReclaimer::instance().setAudioRunning(false);
    } else if (!jack_.serverGone()) {
        // The audio thread did not come round: keep retired memory until it does.
        systemLog("Audio cycle did not pass while stopping");
    }
    // Covers the part of a second since the last timer tick.
    reportFigures();
    if (state().inputEnabled) systemLog("Changed to 0");
    systemLog("Stopped");
    emit listeningChanged(false);
}

bool KSAudioEngine::waitForCycles(uint64_t cycles) {
    const uint64_t target = core_.cycleCount() + cycles;
    const int period = std::max(1, jack_.bufferSize());
    const int rate = std::max(1, jack_.sampleRate());
    // Allows eight periods but at least one second: 1024 frames at 48000 Hz give 170 ms, so 1000
    // ms holds, while 8192 frames give 1365 ms.
    const auto limit = std::chrono::milliseconds(std::max<int64_t>(1000, 8LL * period * 1000 / rate));
    const auto until = std::chrono::steady_clock::now() + limit;
    while (core_.cycleCount() < target) {
        if (jack_.serverGone() || std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// ---- State ----

void KSAudioEngine::publishState(EngineState s) {
    s.sampleRate = sampleRate_ > 0 ? sampleRate_ : 48000;
    s.inputChannels = availableChannels_;
    s.outputChannels = outputChannels_;
    s.inputEnabled = !UserSettingsManager::sharedInstance().actAsClient;
    s.outputChannel = outputChannel_;
    if (routeByList_) {
        // A list of none or one still gives a stereo stream of 2 channels.
        s.streamChannels = std::clamp<int>(static_cast<int>(outputList_.size()), 2, kMaxStreamChannels);
        s.outputRouting = listRouting(outputList_, outputChannels_);
    } else {
        // Without a list the stream width comes from the state last published, not from the one
        // passed in.
        s.streamChannels = std::clamp(state().streamChannels, 2, kMaxStreamChannels);
        s.outputRouting = monitorPairRouting(outputChannel_, outputChannels_);
    }
    core_.publish(std::move(s));
    AudioReclaimer::instance().collect();
}

void KSAudioEngine::republish() { publishState(state()); }

void KSAudioEngine::mapOutputChannels(const std::vector<int>& list) {
    if (static_cast<int>(list.size()) > kMaxStreamChannels)
        systemLog(QString("Output map of %1 channels cut to %2").arg(list.size()).arg(kMaxStreamChannels));
    outputList_.assign(list.begin(), list.begin() + std::min<size_t>(list.size(), kMaxStreamChannels));
    routeByList_ = true;
    republish();
}

void KSAudioEngine::setOutputChannel(int k) {
    KS_LOG("Output channels %d", outputChannels_);
    outputChannel_ = k;
    routeByList_ = false;
    republish();
}

// ---- Device loss and errors ----

void KSAudioEngine::onJackNotice() {
    const unsigned losses = jack_.takeLosses();
    // A loss bit is set before the descriptor is written, so an earlier call may have taken the
    // bit already and this wake-up finds nothing.
    if (!losses) return;
    QString reason;
    // Several bits may be set at once; one reason is given, the server's loss first. Server and
    // port together read as a server shutdown.
    if (losses & JackEngineClient::LossServerShutdown) reason = "the JACK server shut down";
    else if (losses & JackEngineClient::LossDeviceClient) reason = "an audio device went away";
    else if (losses & JackEngineClient::LossDevicePort) reason = "a port of an audio device went away";
    else reason = "the sample rate changed";
    const bool wasListening = listening_;
    if (wasListening || (losses & JackEngineClient::LossServerShutdown))
        systemLog(QString("Audio device lost: %1").arg(reason));
    // Stops before the close below, which resets the buffer size that the last figures use. After
    // losses other than the server's the client stays open.
    if (wasListening) stopListening();
    if (losses & JackEngineClient::LossServerShutdown) {
        jack_.close();
        AudioReclaimer::instance().setAudioRunning(false);  // no process thread is left
        availableChannels_ = 0;
        outputChannels_ = 0;
        sampleRate_ = 0;
        republish();
    }
    if (wasListening) {
        emit deviceLost(reason);
        showRestartMessage();
    }
}

void KSAudioEngine::showRestartMessage() {
    // Queued, so the alert is raised from the event loop and not inside the stop or error handling
    // that asked for it.
    QMetaObject::invokeMethod(
        this, [this] { emit restartMessageRequested(QString::fromUtf8(kDeviceLostText)); }, Qt::QueuedConnection);
}

QString KSAudioEngine::codeText(int32_t status) {
    const auto u = static_cast<uint32_t>(status);
    // Most significant byte first: 0x6e6f7065 gives 'nope' in quotes, while 1 has unprintable zero
    // bytes and gives the decimal 1.
    char c[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                 static_cast<char>(u)};
    bool printable = true;
    for (char ch : c) printable = printable && ch >= 0x20 && ch < 0x7f;
    if (printable) return QString("'%1%2%3%4'").arg(c[0]).arg(c[1]).arg(c[2]).arg(c[3]);
    return QString::number(status);
}

void KSAudioEngine::checkResult(int32_t status, const char* operation) {
    if (status == 0) return;
    std::fprintf(stderr, "Error: %s (%s)\n", operation ? operation : "", codeText(status).toLocal8Bit().constData());
    // The alert is tied to a stop made here, so several failures in a row raise it once.
    if (listening_) {
        stopListening();
        showRestartMessage();
    }
}

void KSAudioEngine::reportFigures() {
    const uint64_t slow = core_.slowBufferCount();
    // Only the growth since the last report is logged: a count going from 4 to 7 reports 3
    // buffers. The time named is one period, 128 frames at 48000 Hz being about 0.00267 s.
    if (slow > reportedSlowBuffers_) {
        const int period = std::max(1, jack_.bufferSize());
        const int rate = std::max(1, sampleRate_);
        systemLog(QString("WARNING: PROCESSING TOOK TOO LONG: %1 buffers took more than %2 s")
                      .arg(slow - reportedSlowBuffers_)
                      .arg(static_cast<double>(period) / rate));
    }
    reportedSlowBuffers_ = slow;
    AudioReclaimer::instance().collect();
}

void KSAudioEngine::setFormatWithoutDevice(int inputChannels, int sampleRate) {
    if (jack_.isOpen()) return;
    // Negative values become 0, and a rate of 0 is published as 48000 Hz. The output channel count
    // is left alone.
    availableChannels_ = std::max(0, inputChannels);
    sampleRate_ = std::max(0, sampleRate);
    republish();
}

QString KSAudioEngine::jackClientName() const {
    jack_client_t* c = jack_.handle();
    return c ? QString::fromUtf8(jack_get_client_name(c)) : QString();
}

}  // namespace ks
