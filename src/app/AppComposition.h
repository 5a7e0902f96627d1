#pragma once
// The program as a whole: builds every manager in its order and connects
// them, then the main window controller. main() makes one; the program-level
// tests make the same one.
//
// Order: settings, snapshots, performers, receivers, client slots, client
// server, audio engine, strip model, engine timers, engine bridge, then the
// connections between them and the main window controller.

#include <QObject>

#include <memory>

namespace ks {

class ViewController;

class AppComposition : public QObject {
    Q_OBJECT
public:
    AppComposition();
    ~AppComposition() override;

    ViewController* viewController() const { return viewController_.get(); }

    // The connections between the parts (each installed once).
    static void wireParts();

private:
    std::unique_ptr<ViewController> viewController_;
};

}  // namespace ks
