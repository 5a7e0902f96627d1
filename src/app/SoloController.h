#pragma once
// One job: applying solos. A tile's click or long click, from the desk, a
// MIDI pad or a client, acts on the desk's strips or on that client slot's
// own copies; the solo clear buttons clear them; the engine is told after
// every change.

#include "core/ChannelStripController.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>

namespace ks {

class SecondaryWindows;
class ViewController;

class SoloController {
public:
    // Main's view says whether the screen is locked and shows the soloed
    // tiles; a click in edit mode or with the performer tool opens a window.
    SoloController(ViewController& main, SecondaryWindows& windows);

    void csClicked(const QVariantMap& userInfo);
    void csLongClicked(const QVariantMap& userInfo);
    static ChannelStripController* controllerWithCSID(int64_t csID, ControllerList& list);
    void soloClearClicked();
    void soloHardClearClicked();

private:
    void afterSoloChange();
    bool clickAccepted(bool local, const QString& remoteSender) const;

    ViewController& main_;
    SecondaryWindows& windows_;
};

}  // namespace ks
