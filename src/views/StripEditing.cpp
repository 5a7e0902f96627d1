/*
 * Gives the strip editors access to the audio engine and to modal dialogs, each through an
 * interface that can be replaced at run time, and holds the refresh steps they share after an
 * edit. Editors ask current() for the engine or the dialogs and get the installed object or,
 * failing that, a built-in one. The StripEdits functions read the shared managers, send clients
 * what changed for their slots, and bring past playback and the level history into line with the
 * edited strips.
 */
#include "views/StripEditing.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "audio/KSAudioEngine.h"
#include "audio/LongBufferManager.h"
#include "platform/LongAudioRingBuffer.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "platform/NotificationCenter.h"
#include "platform/PlistValue.h"

namespace ks {

namespace {
// Neither pointer is owned: an installed object must stay alive until setCurrent() replaces it,
// because current() dereferences whatever is stored here.
StripEditEngine* installedEngine = nullptr;
EditorDialogs* installedDialogs = nullptr;
}  // namespace

StripEditEngine& StripEditEngine::current() {
    // Built on the first call and without state of its own, so going back to it after an installed
    // engine loses nothing.
    static AudioEngineEditing fallback;
    return installedEngine ? *installedEngine : fallback;
}
void StripEditEngine::setCurrent(StripEditEngine* engine) { installedEngine = engine; }

void AudioEngineEditing::stopListening() { KSAudioEngine::sharedInstance().stopListening(); }
void AudioEngineEditing::startListening() { KSAudioEngine::sharedInstance().startListening(); }
bool AudioEngineEditing::isListening() const {
    return KSAudioEngine::sharedInstance().isListening();
}
void AudioEngineEditing::mapChannels() { KSAudioEngine::sharedInstance().mapChannels(); }
void AudioEngineEditing::setMute(bool m) { KSAudioEngine::sharedInstance().setMute(m); }
void AudioEngineEditing::mapOutputChannels(const std::vector<int>& list) {
    KSAudioEngine::sharedInstance().mapOutputChannels(list);
}
void AudioEngineEditing::setOutputChannel(int k) {
    KSAudioEngine::sharedInstance().setOutputChannel(k);
}
int AudioEngineEditing::outputChannel() const {
    return KSAudioEngine::sharedInstance().outputChannel();
}
int AudioEngineEditing::outputChannels() const {
    return KSAudioEngine::sharedInstance().outputChannels();
}
int AudioEngineEditing::availableChannels() const {
    return KSAudioEngine::sharedInstance().availableChannels();
}
int AudioEngineEditing::sampleRate() const { return KSAudioEngine::sharedInstance().sampleRate(); }

EditorDialogs& EditorDialogs::current() {
    static MessageBoxEditorDialogs fallback;
    return installedDialogs ? *installedDialogs : fallback;
}
void EditorDialogs::setCurrent(EditorDialogs* dialogs) { installedDialogs = dialogs; }

void MessageBoxEditorDialogs::alert(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Kestrune"), text, QMessageBox::Ok,
                    parent);
    box.exec();
}

// Returns -1 when the dialog is closed without a button, for example with Escape, so a caller has
// to test the result before using it as an index.
int MessageBoxEditorDialogs::question(QWidget* parent, const QString& text,
                                      const QStringList& buttons, QString* field) {
    QDialog dialog(parent);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(text, &dialog));
    QLineEdit* edit = nullptr;
    if (field) {
        edit = new QLineEdit(&dialog);
        edit->setFixedSize(200, 24);
        layout->addWidget(edit);
    }
    auto* box = new QDialogButtonBox(&dialog);
    int chosen = -1;
    for (int i = 0; i < buttons.size(); ++i) {
        QPushButton* b = box->addButton(buttons.at(i), QDialogButtonBox::ActionRole);
        if (i == 0) b->setDefault(true);
        // A button with ActionRole does not close the dialog by itself, so the handler calls
        // accept(). The index is captured by value because the loop variable is gone by the time
        // of the click.
        QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, &chosen, i] {
            chosen = i;
            dialog.accept();
        });
    }
    layout->addWidget(box);
    if (edit) edit->setFocus();
    dialog.exec();
    // The text is copied out however the dialog ended, so the returned index decides whether it
    // counts.
    if (field && edit) *field = edit->text();
    return chosen;
}

namespace StripEdits {

void sendAutoSolos(int slot) {
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    RemoteClient* c = rcm.client(slot);
    if (!c) return;
    const PlistValue message = PlistValue::dictionary(
        {{"Command", "AutoSoloedChannels"}, {"Value", c->autoSoloedChannels()}});
    for (const QString& ip : c->ipAddresses()) rcm.sendTo(message, ip);
}

void refreshClientSlots() {
    RemoteClientManager& rcm = RemoteClientManager::sharedInstance();
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    for (RemoteClient* c : rcm.clients()) {
        if (!c) continue;
        c->updateInputStreamPositions();
        const PlistValue message =
            PlistValue::dictionary({{"Command", "WirelessInfo"}, {"Value", c->wirelessInfo()}});
        for (const QString& ip : c->ipAddresses()) rcm.sendTo(message, ip);
    }
    for (int slot = 0; slot < RemoteClientManager::kSlotCount; ++slot) {
        RemoteClient* c = rcm.client(slot);
        // updateAutoSolos() does the update as well as the test, so it has to run for each
        // occupied slot even when nothing is sent.
        if (c && csm.updateAutoSolos(c->channelStripControllers())) sendAutoSolos(slot);
    }
}

void postChannelStripsEdited() {
    NotificationCenter::defaultCenter().post(QStringLiteral("ChannelStripsEdited"));
}

void stopPlaybackOfStripsWithoutHistory() {
    PlaybackManager& pm = PlaybackManager::sharedInstance();
    if (pm.delayInSamples() <= 0) return;
    const ChannelStripController* c = ChannelStripManager::controllerByID(pm.playedCSID());
    // A played strip that has been deleted is not found by its ID and ends playback just like one
    // that keeps no history.
    if (!c || !c->model().audioHistory()) pm.setDelayInSamples(0);
}

void checkInputChannels() {
    std::vector<int32_t> inputs;
    // Null entries are skipped, and an empty list is still passed on, so removing the last strip
    // is noticed too.
    for (const auto& c : ChannelStripManager::sharedInstance().channelStripControllers())
        if (c) inputs.push_back(c->model().audioInput());
    LongBufferManager::sharedInstance().checkInputChannels(inputs);
}

}  // namespace StripEdits

}  // namespace ks
