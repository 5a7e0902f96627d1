#pragma once
// The application delegate: the launch step (the local fault reporter, the
// stored update-test flag, the menus) and the way to the main window
// controller.

#include <QObject>
#include <QString>

namespace ks {

class ViewController;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch step; runs once.
    void applicationDidFinishLaunching();
    // The main window controller, found through the strip manager on first need.
    ViewController* getMainVC();
    void setViewController(ViewController* vc) { viewController_ = vc; }

    QString currentPath() const;
    void setCurrentPath(const QString& path);

    // The chat menu's macro items follow the chat; the chat is not in the
    // program yet, so this only keeps the menus as they are.
    void updateMenuItems();
    void updateChatMenu();

private:
    ViewController* viewController_ = nullptr;
    bool launched_ = false;
};

}  // namespace ks
