#pragma once
// One job: the menu bar. Builds the menus of the main window, ties each item
// to the command it runs, and keeps the items whose state follows the
// program (Open, Lock, Edit Mode, Receiver Addresses).

#include <QObject>

class QAction;
class QMenuBar;

namespace ks {

class ViewController;

class MenuController : public QObject {
public:
    // The items run main's commands.
    explicit MenuController(ViewController& main);

    // Builds every menu on main's window; once.
    void buildMenus();
    // File > Open is there only once the engine runs.
    void showOpenInMenu(bool show);
    // View > Add Marker: an alert mark in the level history.
    static void addMarker();

    QAction* lockAction() const { return lockAction_; }
    QAction* editModeAction() const { return editModeAction_; }
    QAction* receiverListAction() const { return receiverListAction_; }

private:
    void buildSnapshotMenu(QMenuBar* bar);

    ViewController& main_;
    QAction* openAction_ = nullptr;
    QAction* lockAction_ = nullptr;
    QAction* editModeAction_ = nullptr;
    QAction* receiverListAction_ = nullptr;
};

}  // namespace ks
