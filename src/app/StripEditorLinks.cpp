/*
 * Connects the strip editors to the running program by registering one object as both their
 * current engine and their current dialogs. Most engine calls pass straight to the audio engine,
 * while a remap publishes the strips' state through the bridge. The object also owns the two panel
 * overlays, which the strip manager uses by plain pointer, so they are withdrawn there before they
 * are deleted.
 */
#include "app/StripEditorLinks.h"

#include "app/Alerts.h"
#include "audio/KSAudioEngine.h"
#include "core/ChannelStripManager.h"
#include "app/EngineBridge.h"
#include "views/EAGLView.h"

namespace ks {

StripEditorLinks::StripEditorLinks(KSAudioEngine& engine) : engine_(engine) {
    StripEditEngine::setCurrent(this);
    EditorDialogs::setCurrent(this);
}

StripEditorLinks::~StripEditorLinks() {
    // Unregisters only if this object is still the current one, so that a later replacement stays
    // in place.
    if (&StripEditEngine::current() == this) StripEditEngine::setCurrent(nullptr);
    if (&EditorDialogs::current() == this) EditorDialogs::setCurrent(nullptr);
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    if (overlays_[0] || overlays_[1]) {
        // The manager must drop its pointers before the overlays are deleted below, or it would be
        // left pointing at freed widgets.
        csm.setLevelOverviews(nullptr, nullptr);
        csm.setOverviewViews(nullptr, nullptr);
    }
    // The QPointers turn null if Qt has already destroyed an overlay with its parent, and deleting
    // null does nothing.
    for (auto& o : overlays_) delete o.data();
}

void StripEditorLinks::attachOverlays() {
    // A second call returns here, so existing overlays are not replaced and leaked.
    if (overlays_[0]) return;
    overlays_[0] = new EAGLView(0);
    overlays_[1] = new EAGLView(1);
    ChannelStripManager& csm = ChannelStripManager::sharedInstance();
    csm.setOverviewViews(overlays_[0], overlays_[1]);
    csm.setLevelOverviews(overlays_[0], overlays_[1]);
}

void StripEditorLinks::stopListening() { engine_.stopListening(); }
void StripEditorLinks::startListening() { engine_.startListening(); }
bool StripEditorLinks::isListening() const { return engine_.isListening(); }
void StripEditorLinks::mapChannels() { EngineBridge::sharedInstance().publish(); }
void StripEditorLinks::setMute(bool m) { engine_.setMute(m); }
void StripEditorLinks::mapOutputChannels(const std::vector<int>& list) {
    engine_.mapOutputChannels(list);
}
void StripEditorLinks::setOutputChannel(int k) { engine_.setOutputChannel(k); }
int StripEditorLinks::outputChannel() const { return engine_.outputChannel(); }
int StripEditorLinks::outputChannels() const { return engine_.outputChannels(); }
int StripEditorLinks::availableChannels() const { return engine_.availableChannels(); }
int StripEditorLinks::sampleRate() const { return engine_.sampleRate(); }

void StripEditorLinks::alert(QWidget* parent, const QString& text) {
    Alerts::current().alert(parent, text);
}

int StripEditorLinks::question(QWidget* parent, const QString& text, const QStringList& buttons,
                               QString* field) {
    // Without a text field the question goes through the program's alerts. With one it goes to a
    // message box object that is built on first use and then kept.
    if (!field) return Alerts::current().alert(parent, text, buttons);
    // A question with a text field is not among the program's alerts.
    static MessageBoxEditorDialogs boxes;
    return boxes.question(parent, text, buttons, field);
}

}  // namespace ks
