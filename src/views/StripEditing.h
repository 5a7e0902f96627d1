#pragma once
// What the strip editors (the setup table, the single-strip editor and the
// drag reorder on the panel overlays) need of the engine and of the operator,
// and the refresh they share after an edit.
//
// The engine is reached through StripEditEngine so that the program can add
// what it does around a remap (publishing the strips' state) and the editors
// stay free of the application's composition. The dialogs go through
// EditorDialogs, which the program routes to its own alerts.
//
// Main thread only.

#include <QString>
#include <QStringList>
#include <vector>

class QWidget;

namespace ks {

class StripEditEngine {
public:
    virtual ~StripEditEngine() = default;
    virtual void stopListening() = 0;
    virtual void startListening() = 0;
    virtual bool isListening() const = 0;
    // The input map follows the main list's inputs; every strip's input
    // stream position is recomputed.
    virtual void mapChannels() = 0;
    virtual void setMute(bool m) = 0;
    virtual void mapOutputChannels(const std::vector<int>& list) = 0;
    virtual void setOutputChannel(int k) = 0;
    virtual int outputChannel() const = 0;
    virtual int outputChannels() const = 0;
    virtual int availableChannels() const = 0;
    virtual int sampleRate() const = 0;

    // The engine the editors use: the audio engine itself unless the program
    // installed another (not owned; nullptr goes back to the audio engine).
    static StripEditEngine& current();
    static void setCurrent(StripEditEngine* engine);
};

// The audio engine as it is; mapChannels republishes its current state.
class AudioEngineEditing : public StripEditEngine {
public:
    void stopListening() override;
    void startListening() override;
    bool isListening() const override;
    void mapChannels() override;
    void setMute(bool m) override;
    void mapOutputChannels(const std::vector<int>& list) override;
    void setOutputChannel(int k) override;
    int outputChannel() const override;
    int outputChannels() const override;
    int availableChannels() const override;
    int sampleRate() const override;
};

class EditorDialogs {
public:
    virtual ~EditorDialogs() = default;
    // A modal alert with one OK button.
    virtual void alert(QWidget* parent, const QString& text) = 0;
    // A modal question; returns the index of the button chosen. With a
    // field, the dialog carries a text field whose text is returned there.
    virtual int question(QWidget* parent, const QString& text, const QStringList& buttons,
                         QString* field = nullptr) = 0;

    // Message boxes unless another was installed (not owned).
    static EditorDialogs& current();
    static void setCurrent(EditorDialogs* dialogs);
};

class MessageBoxEditorDialogs : public EditorDialogs {
public:
    void alert(QWidget* parent, const QString& text) override;
    int question(QWidget* parent, const QString& text, const QStringList& buttons,
                 QString* field) override;
};

namespace StripEdits {
// For each client slot in slot order: its input stream positions, then
// "WirelessInfo" to each of its addresses; then for each slot whose
// automatic solos changed, "AutoSoloedChannels" to each of its addresses.
void refreshClientSlots();
// "AutoSoloedChannels" with the slot's automatic solos to each of its addresses.
void sendAutoSolos(int slot);
// Posts "ChannelStripsEdited" (no object, no user info).
void postChannelStripsEdited();
// Ends playback of the past when the played strip no longer keeps an audio history.
void stopPlaybackOfStripsWithoutHistory();
// The level history notes whether any strip of the main list has an input.
void checkInputChannels();
}  // namespace StripEdits

}  // namespace ks
