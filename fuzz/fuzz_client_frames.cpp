// The client frame reader: the bytes of one input arrive on a real loopback
// connection to the client server (8-byte headers, keyed-archive bodies),
// then the client closes. The reader must split, decode or drop every frame
// and take the close, whatever the bytes.
#include "FuzzSupport.h"

#include "clients/ClientManager.h"
#include "platform/PlistValue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <cstdlib>

namespace {

struct Delegate : ks::ClientManagerDelegate {
    int disconnects = 0;
    int messages = 0;
    void connected(QTcpSocket*) override {}
    void messageReceived(const ks::PlistValue& message, const QByteArray&, QTcpSocket*) override {
        if (!message.isDictionary()) abort();
        ++messages;
    }
    void disconnected(const QString&, const QString&) override { ++disconnects; }
};

struct Server {
    Delegate delegate;
    ks::ClientManager manager{0};
    Server() {
        manager.setDelegate(&delegate);
        manager.setAnnounces(false);
        manager.startListening();
        if (!manager.isListening()) abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::fuzz::setUp();
    static Server* server = new Server;
    const int before = server->delegate.disconnects;
    {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server->manager.serverPort());
        if (!client.waitForConnected(5000)) abort();
        client.write(reinterpret_cast<const char*>(data), qint64(size));
        client.waitForBytesWritten(5000);
        client.disconnectFromHost();
        if (client.state() != QAbstractSocket::UnconnectedState) client.waitForDisconnected(5000);
    }
    // The server reads what came and takes the close.
    QElapsedTimer t;
    t.start();
    while (server->delegate.disconnects == before && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (server->delegate.disconnects == before) abort();  // the connection must end
    return 0;
}
