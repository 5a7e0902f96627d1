// The client command dispatcher: one decoded client message as the client
// server hands it over (the body a keyed archive as the tablets send it, or
// a plain property list, so that mutations reach every command), carried out
// on a desk of four strips and five client slots, from a real loopback
// connection whose address can bind a slot, stream and click. After each
// message the connection's end is taken as the server reports it, so every
// input starts from free slots.
#include "FuzzSupport.h"

#include "audio/KSAudioEngine.h"
#include "clients/ClientCommandDispatcher.h"
#include "clients/ClientManager.h"
#include "clients/RemoteClientManager.h"
#include "core/ChannelStripManager.h"
#include "core/CoreServices.h"
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QtEndian>

#include <cstdlib>
#include <memory>

namespace {

struct Desk {
    ks::ClientManager& server = ks::ClientManager::sharedInstance();
    ks::RemoteClientManager& clientSlots = ks::RemoteClientManager::sharedInstance();
    std::unique_ptr<ks::ClientCommandDispatcher> dispatcher;
    QTcpSocket client;
    QTcpSocket* connection = nullptr;  // the server's side
    QString ip;

    Desk() {
        // The engine has 16 inputs at 48 kHz (FuzzSupport.cpp builds the program).
        ks::CoreServices& core = ks::CoreServices::installed();
        core.engineSampleRate = [] { return ks::KSAudioEngine::sharedInstance().sampleRate(); };
        core.engineInputChannels = [] { return ks::KSAudioEngine::sharedInstance().availableChannels(); };
        core.clientSlots = []() -> ks::ClientSlots* { return &ks::RemoteClientManager::sharedInstance(); };
        ks::ChannelStripManager& csm = ks::ChannelStripManager::sharedInstance();
        for (int i = 0; i < 4; ++i)
            if (!csm.createChannelStrip()) abort();

        server.setAnnounces(false);
        server.setListenPort(0);
        server.startListening();
        if (!server.isListening()) abort();
        dispatcher = std::make_unique<ks::ClientCommandDispatcher>(server, clientSlots);
        ks::ClientCommandDispatcher::Services s;
        s.removeFromChat = [](const QString&) {};
        s.chatHistory = [] { return ks::PlistValue::array(); };
        s.updateRemotePlayers = [](const QString&, const ks::PlistValue&) {};
        s.playerNeededForRemote = [](int mainIndex, const QString&) {
            return ks::PlistValue::dictionary({{"Name", ks::PlistValue(QString::number(mainIndex))}});
        };
        s.currentSnapshot = []() -> std::optional<ks::ClientCommandDispatcher::SnapshotData> {
            return ks::ClientCommandDispatcher::SnapshotData{ks::PlistValue::dictionary(), ks::PlistValue::array(),
                                                            ks::PlistValue::array()};
        };
        s.inputChannelCount = [] { return 16; };
        s.aacAvailable = [](int) { return true; };
        s.slotsChanged = [] {};
        s.setConnectedText = [](const QString&) {};
        s.setStreamingText = [](const QString&) {};
        s.resetWarnings = [] {};
        dispatcher->setServices(std::move(s));
        server.setDelegate(dispatcher.get());

        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!client.waitForConnected(5000)) abort();
        QElapsedTimer t;
        t.start();
        while (server.connectedSockets().isEmpty() && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        if (server.connectedSockets().size() != 1) abort();
        connection = server.connectedSockets().front();
        ip = ks::ClientManager::peerAddress(connection);
        if (ip.isEmpty()) abort();
        identify();
    }

    // A connection that sends nothing is closed after a while: the client
    // sends one message, as a client app does, and waits for its relay (the
    // second frame after the greeting).
    void identify() {
        const QByteArray body = ks::KeyedArchiver::archive(
            ks::PlistValue::dictionary({{"Command", ks::PlistValue(QStringLiteral("iOSClientVersion"))}}));
        QByteArray frame(8, '\0');
        qToLittleEndian<qint32>(123, frame.data());
        qToLittleEndian<quint32>(quint32(body.size()), frame.data() + 4);
        client.write(frame + body);
        client.flush();
        QByteArray received;
        int frames = 0;
        QElapsedTimer t;
        t.start();
        while (frames < 2 && t.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
            client.waitForReadyRead(0);
            received += client.readAll();
            frames = 0;
            for (qsizetype at = 0; at + 8 <= received.size(); ++frames) {
                const qsizetype next = at + 8 + qsizetype(qFromLittleEndian<quint32>(received.constData() + at + 4));
                if (next > received.size()) break;
                at = next;
            }
        }
        if (frames < 2) abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::fuzz::setUp();
    static Desk* desk = new Desk;
    const QByteArray body = ks::fuzz::bytes(data, size);
    std::optional<ks::PlistValue> message =
        ks::KeyedUnarchiver::unarchive(body, ks::KeyedUnarchiver::kPropertyListClasses);
    if (!message) message = ks::plist::parse(body);
    if (!message || !message->isDictionary()) return 0;

    desk->dispatcher->messageReceived(*message, body, desk->connection);
    // Everything that went out reaches the client, which reads it all: the
    // connection stays open.
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents();
        desk->client.waitForReadyRead(0);
        desk->client.readAll();
        if (desk->server.connectedSockets().size() != 1) abort();
    } while (desk->connection->bytesToWrite() > 0 && t.elapsed() < 4000);
    if (desk->connection->bytesToWrite() > 0) abort();

    desk->server.stopStreamTo(desk->connection);
    desk->dispatcher->disconnected(QString(), desk->ip);
    return 0;
}
