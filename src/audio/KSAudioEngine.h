#pragma once
// The single audio engine. (Placeholder: the engine is being built; these
// operations keep their signatures.)

#include <QObject>

namespace ks {

class KSAudioEngine : public QObject {
    Q_OBJECT
public:
    static KSAudioEngine& sharedInstance();

    // Input channels of the input device (0 before a device is open).
    int availableChannels() const { return availableChannels_; }
    // The engine rate in Hz (0 before a device is open).
    int sampleRate() const { return sampleRate_; }
    bool isRunning() const { return running_; }
    bool muted() const { return muted_; }
    void setMuted(bool m) { muted_ = m; }
    void startEngine() { running_ = true; }
    void stopEngine() { running_ = false; }

    // Tests and start-up may set these before a device is open.
    void setAvailableChannelsForTesting(int n) { availableChannels_ = n; }
    void setSampleRateForTesting(int r) { sampleRate_ = r; }

private:
    int availableChannels_ = 0;
    int sampleRate_ = 0;
    bool running_ = false;
    bool muted_ = false;
};

}  // namespace ks
