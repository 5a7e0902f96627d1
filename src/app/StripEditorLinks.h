#pragma once
// What the strip editors get from the program: the audio engine, with every
// remap also publishing the strips' state (so the engine's input map follows
// the strips), and the program's alerts. Also the two panel overlays.
#include <QPointer>

#include "views/StripEditing.h"

namespace ks {

class EAGLView;
class KSAudioEngine;

class StripEditorLinks : public StripEditEngine, public EditorDialogs {
public:
    explicit StripEditorLinks(KSAudioEngine& engine);
    ~StripEditorLinks() override;

    // Creates the overlays of panels "A" and "B" and hands them to the strip
    // manager (drawing and level routing); once.
    void attachOverlays();
    // The overlay of panel 0 ("A") or 1 ("B"); null before attachOverlays.
    EAGLView* overlay(int panel) const { return overlays_[panel == 1 ? 1 : 0]; }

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

    void alert(QWidget* parent, const QString& text) override;
    int question(QWidget* parent, const QString& text, const QStringList& buttons,
                 QString* field) override;

private:
    KSAudioEngine& engine_;
    QPointer<EAGLView> overlays_[2];
};

}  // namespace ks
