/*
 * Replaces the engine and the dialog boxes behind the strip editors with recorders that install
 * themselves as the current ones when made and pass null to setCurrent when destroyed. A test
 * therefore makes them before the editor code runs and keeps them until it is done. Engine calls
 * and strip-edit notifications go into one list, so their order can be checked as well as their
 * number.
 */
#pragma once
// Shared by the editor tests: an engine that records the calls the editors
// make (and how many "ChannelStripsEdited" were posted before each), and
// dialogs that record every text and answer from a script.
#include <QStringList>
#include <deque>
#include <vector>

#include "platform/NotificationCenter.h"
#include "views/StripEditing.h"

namespace kstest {

class RecordingEngine : public ks::StripEditEngine {
public:
    RecordingEngine() {
        // The callback writes through this, so the id is kept for the destructor to remove the
        // observer before calls goes away.
        id_ = ks::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("ChannelStripsEdited"),
            [this](const ks::Notification&) { calls << QStringLiteral("ChannelStripsEdited"); });
        ks::StripEditEngine::setCurrent(this);
    }
    ~RecordingEngine() override {
        ks::StripEditEngine::setCurrent(nullptr);
        ks::NotificationCenter::defaultCenter().removeObserver(id_);
    }
    void stopListening() override {
        calls << "stopListening";
        listening = false;
    }
    void startListening() override {
        calls << "startListening";
        listening = true;
    }
    bool isListening() const override { return listening; }
    void mapChannels() override { calls << "mapChannels"; }
    void setMute(bool m) override { calls << (m ? "mute" : "unmute"); }
    void mapOutputChannels(const std::vector<int>& list) override {
        calls << "mapOutputChannels";
        outputMap = list;
    }
    // Leaves no entry in calls; a test reads the choice from monitor.
    void setOutputChannel(int k) override { monitor = k; }
    int outputChannel() const override { return monitor; }
    int outputChannels() const override { return outputs; }
    int availableChannels() const override { return inputs; }
    int sampleRate() const override { return 48000; }

    QStringList calls;
    bool listening = true;
    int monitor = 0;
    int outputs = 8;
    int inputs = 16;
    std::vector<int> outputMap;

private:
    ks::NotificationCenter::ObserverId id_;
};

class RecordingDialogs : public ks::EditorDialogs {
public:
    RecordingDialogs() { ks::EditorDialogs::setCurrent(this); }
    ~RecordingDialogs() override { ks::EditorDialogs::setCurrent(nullptr); }
    void alert(QWidget*, const QString& text) override { alerts << text; }
    // The two queues are used separately, and a field answer is used up even by a question that
    // has no field. With fieldAnswers holding A and B, a first question without a field drops A
    // and the next one gets B. An empty queue gives an empty text or button 0.
    int question(QWidget*, const QString& text, const QStringList&, QString* field) override {
        questions << text;
        if (field) *field = fieldAnswers.empty() ? QString() : fieldAnswers.front();
        if (!fieldAnswers.empty()) fieldAnswers.pop_front();
        if (buttonAnswers.empty()) return 0;
        const int b = buttonAnswers.front();
        buttonAnswers.pop_front();
        return b;
    }
    QStringList alerts;
    QStringList questions;
    std::deque<QString> fieldAnswers;
    std::deque<int> buttonAnswers;
};

}  // namespace kstest
