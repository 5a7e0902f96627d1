#pragma once
// Shared pieces of the chat tests: a fresh chat and settings per test, the
// log captured, "ChatMessage" payloads recorded, and remote test clients that
// talk to a real client server on a free port.

#include "support/TestProgram.h"
#include "chat/ChatManager.h"
#include "clients/ClientManager.h"
#include "core/ColorHelper.h"
#include "core/UserSettingsManager.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>
#include <QtEndian>

#include <memory>
#include <vector>

namespace chattest {

// Keeps every "ChatMessage" payload posted while it lives.
struct ChatRecorder {
    std::vector<QVariantMap> posted;
    ChatRecorder() {
        ks::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("ChatMessage"), [this](const ks::Notification& n) { posted.push_back(n.userInfo); }, this);
    }
    ~ChatRecorder() { ks::NotificationCenter::defaultCenter().removeObservers(this); }
};

// A fresh program (chat, settings and colours) on empty defaults; captures the log.
class ChatFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ks::setSystemLogSink([this](const QString& line) { logs << line; });
        ks::UserDefaults& d = ks::UserDefaults::standard();
        for (const QString& key : d.keys()) d.remove(key);
        kstest::rebuildProgram();  // fresh chat, settings and colours
    }
    void TearDown() override {
        ks::ChatManager::sharedInstance().setClientServer(nullptr);
        ks::setSystemLogSink({});
    }
    bool logged(const QString& line) const { return logs.contains(line); }
    QStringList logs;
};

// A remote client app: connects, sends client messages, collects frames.
struct TestClient {
    QTcpSocket socket;
    QByteArray pending;
    std::vector<ks::PlistValue> received;

    // from: the loopback address the client connects from (each chat
    // participant is known by its address).
    explicit TestClient(quint16 port, const QString& from = QStringLiteral("127.0.0.1")) {
        socket.bind(QHostAddress(from));
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool waitConnected() {
        return kstest::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    void send(const ks::PlistValue& message) {
        const QByteArray body = ks::KeyedArchiver::archive(message);
        QByteArray h(8, Qt::Uninitialized);
        qToLittleEndian<qint32>(123, h.data());
        qToLittleEndian<quint32>(quint32(body.size()), h.data() + 4);
        socket.write(h + body);
        socket.flush();
    }
    const std::vector<ks::PlistValue>& messages() {
        pending += socket.readAll();
        while (pending.size() >= 8) {
            const auto length = qFromLittleEndian<quint32>(pending.constData() + 4);
            if (pending.size() < 8 + qsizetype(length)) break;
            auto m = ks::KeyedUnarchiver::unarchive(pending.mid(8, length));
            received.push_back(m ? *m : ks::PlistValue());
            pending.remove(0, 8 + qsizetype(length));
        }
        return received;
    }
    // The "Value"s of the received messages with this command.
    std::vector<ks::PlistValue> values(const QString& command) {
        std::vector<ks::PlistValue> out;
        for (const ks::PlistValue& m : messages())
            if (m.value("Command").toString() == command) out.push_back(m.value("Value"));
        return out;
    }
    int count(const QString& command) { return int(values(command).size()); }
};

inline ks::PlistValue command(const QString& name, const ks::PlistValue& value) {
    return ks::PlistValue::dictionary({{"Command", ks::PlistValue(name)}, {"Value", value}});
}

}  // namespace chattest
