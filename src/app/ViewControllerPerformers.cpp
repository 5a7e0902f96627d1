// The main window's performer windows: the performer window on a strip and
// the performer list window.
#include "app/PlayerListViewController.h"
#include "app/PlayerViewController.h"
#include "app/ViewController.h"
#include "app/KestruneWindow.h"

namespace ks {

PlayerViewController* ViewController::openPerformerWindow(int playerIndex, int channelIndex) {
    if (playerWindow_ && !playerWindow_->isClosed()) {
        playerWindow_->updatePlayer(playerIndex, channelIndex);
        playerWindow_->raise();
        return playerWindow_;
    }
    auto* w = new PlayerViewController(window_);
    w->setReadOnly(true);
    w->setChannelIndex(channelIndex);
    w->setPlayerIndex(playerIndex);
    playerWindow_ = w;
    setPlayerViewController(w);
    // The tick must never reach a window that is gone.
    PerformerWindowLink* link = w;
    connect(w, &QObject::destroyed, this, [this, link] {
        if (playerViewController_ == link) setPlayerViewController(nullptr);
    });
    w->show();
    w->updateTitle(channelIndex);
    w->raise();
    return w;
}

PlayerListViewController* ViewController::showPerformerList() {
    if (!playerList_) playerList_ = new PlayerListViewController(window_);
    playerList_->show();
    playerList_->raise();
    return playerList_;
}

}  // namespace ks

namespace ks {
PlayerViewController* ViewController::performerWindow() const { return playerWindow_; }
}  // namespace ks
