#pragma once
// A remote client app on the loopback interface: connects to the client
// server and collects its frames (marker, length, keyed-archive body).

#include "platform/KeyedArchive.h"
#include "support/TestSupport.h"

#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>
#include <QtEndian>

#include <optional>
#include <vector>

namespace kstest {

struct LoopbackClient {
    struct Frame {
        qint32 marker;
        QByteArray body;
    };
    QTcpSocket socket;
    QByteArray pending;
    std::vector<Frame> received;

    explicit LoopbackClient(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }
    const std::vector<Frame>& frames() {
        pending += socket.readAll();
        while (pending.size() >= 8) {
            const auto length = qFromLittleEndian<quint32>(pending.constData() + 4);
            if (pending.size() < 8 + qsizetype(length)) break;
            received.push_back({qFromLittleEndian<qint32>(pending.constData()), pending.mid(8, length)});
            pending.remove(0, 8 + qsizetype(length));
        }
        return received;
    }
    // The first message with that command, once it has arrived.
    std::optional<ks::PlistValue> message(const QString& command) {
        for (const Frame& f : frames()) {
            auto m = ks::KeyedUnarchiver::unarchive(f.body);
            if (m && m->value(u"Command").toString() == command) return m;
        }
        return std::nullopt;
    }
    std::optional<ks::PlistValue> waitForMessage(const QString& command, int timeoutMs = 20000) {
        std::optional<ks::PlistValue> m;
        waitUntil([&] { return (m = message(command)).has_value(); }, timeoutMs);
        return m;
    }
};

}  // namespace kstest
