#pragma once
// One job: wiring the client server to the desk. Makes the remote clients'
// command dispatcher with the services it calls back (chat, performers,
// snapshots, streams, the header's client and streaming labels) and hands it
// the connection notices the client server reports.

#include "clients/ClientCommandDispatcher.h"
#include "platform/PlistValue.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QTcpSocket;

namespace ks {

class ClientManager;
class ViewController;

class ClientServerWiring {
public:
    // The services reach the chat, the header and the input count through main.
    explicit ClientServerWiring(ViewController& main);
    ~ClientServerWiring();

    // Makes the dispatcher for this client server; once.
    void install(ClientManager& clientManager);
    ClientCommandDispatcher* dispatcher() const { return dispatcher_.get(); }

    void connected(QTcpSocket* connection);
    void messageReceived(const PlistValue& message, const QByteArray& body, QTcpSocket* connection);
    void disconnected(const QString& error, const QString& ip);

private:
    ViewController& main_;
    std::unique_ptr<ClientCommandDispatcher> dispatcher_;
};

}  // namespace ks
