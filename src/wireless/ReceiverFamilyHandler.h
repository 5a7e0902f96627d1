#pragma once
// What the receiver manager asks of every network receiver family handler:
// created once with the manager (its creation may bind the family's sockets
// and start its poll timers, but contacts no receiver), then connectTo() on
// every discovery pass, which (re)opens what each listed receiver of its
// makes needs. A handler creates records in the manager's table for the
// channels its receivers name and refreshes them on every accepted reply; it
// never removes records. Everything runs on the main thread.

#include <QObject>

namespace ks {

class WirelessManager;

class ReceiverFamilyHandler : public QObject {
    Q_OBJECT
public:
    explicit ReceiverFamilyHandler(WirelessManager& manager, QObject* parent = nullptr)
        : QObject(parent), manager_(manager) {}
    ~ReceiverFamilyHandler() override = default;

    // One discovery pass; tolerates being called every 10 s for ever.
    virtual void connectTo() = 0;

protected:
    WirelessManager& manager_;
};

}  // namespace ks
