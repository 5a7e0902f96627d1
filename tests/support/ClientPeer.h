#pragma once
// A remote client app for tests: connects to the desk's client server from a
// chosen loopback address, sends client messages (archived by our codec or
// given as raw bodies) and collects the frames it receives, decoded.

#include "platform/KeyedArchive.h"
#include "platform/PlistValue.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>
#include <QtEndian>

#include <vector>

namespace kstest {

class ClientPeer {
public:
    struct Frame {
        QByteArray body;
        ks::PlistValue message;  // Null when the body did not decode
        QString command() const { return message.value(u"Command").toString(); }
        ks::PlistValue value() const { return message.value(u"Value"); }
    };

    // from: the loopback address the client connects from (127.0.0.x).
    ClientPeer(quint16 port, const QString& from = QStringLiteral("127.0.0.1")) : from_(from) {
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket_.bind(QHostAddress(from));
        socket_.connectToHost(QHostAddress::LocalHost, port);
    }
    const QString& address() const { return from_; }
    bool waitConnected() {
        return waitUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; });
    }
    bool isConnected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    void disconnect() { socket_.disconnectFromHost(); }

    static QByteArray frame(const QByteArray& body) {
        QByteArray h(8, Qt::Uninitialized);
        qToLittleEndian<qint32>(123, h.data());
        qToLittleEndian<quint32>(quint32(body.size()), h.data() + 4);
        return h + body;
    }
    void sendBody(const QByteArray& body) {
        socket_.write(frame(body));
        socket_.flush();
    }
    // Returns the body sent.
    QByteArray send(const ks::PlistValue& message) {
        const QByteArray body = ks::KeyedArchiver::archive(message);
        sendBody(body);
        return body;
    }
    QByteArray send(const char* command, const ks::PlistValue& value = {}) { return send(QString::fromUtf8(command), value); }
    QByteArray send(const QString& command, const ks::PlistValue& value = {}) {
        ks::PlistValue m = ks::PlistValue::dictionary({{"Command", ks::PlistValue(command)}});
        if (!value.isNull()) m.insert("Value", value);
        return send(m);
    }

    const std::vector<Frame>& frames() {
        pending_ += socket_.readAll();
        while (pending_.size() >= 8) {
            const auto length = qFromLittleEndian<quint32>(pending_.constData() + 4);
            if (pending_.size() < 8 + qsizetype(length)) break;
            Frame f;
            f.body = pending_.mid(8, length);
            // A client app reads the group assignments' ordered sets too.
            if (auto m = ks::KeyedUnarchiver::unarchive(
                    f.body, ks::KeyedUnarchiver::kPropertyListClasses | ks::KeyedUnarchiver::OrderedSet))
                f.message = *m;
            frames_.push_back(f);
            pending_.remove(0, 8 + qsizetype(length));
        }
        return frames_;
    }
    // Commands received so far, in order, leaving out the periodic ones
    // (levels, warnings, battery, antenna and stream data).
    QStringList commands(bool withPeriodic = false) {
        QStringList out;
        for (const Frame& f : frames())
            if (withPeriodic || !isPeriodic(f.command())) out << f.command();
        return out;
    }
    static bool isPeriodic(const QString& c) {
        return c.endsWith(QLatin1String("LevelData")) || c.startsWith(QLatin1String("RfLevelData")) ||
               c == QLatin1String("ChannelWarnings") || c == QLatin1String("BatteryData") ||
               c == QLatin1String("BatteryTimeData") || c == QLatin1String("AntennaData") ||
               c == QLatin1String("StreamData") || c.startsWith(QLatin1String("AACStreamData"));
    }
    // Frames after the first `from`, without the periodic ones.
    std::vector<Frame> framesSince(size_t from) {
        std::vector<Frame> out;
        const auto& all = frames();
        for (size_t i = from; i < all.size(); ++i)
            if (!isPeriodic(all[i].command())) out.push_back(all[i]);
        return out;
    }
    size_t count() { return frames().size(); }
    bool waitFor(const QString& command, size_t from = 0, int timeoutMs = 20000) {
        return waitUntil(
            [&] {
                const auto& all = frames();
                for (size_t i = from; i < all.size(); ++i)
                    if (all[i].command() == command) return true;
                return false;
            },
            timeoutMs);
    }
    // Waits until a frame with exactly this body arrives after `from`.
    bool waitForBody(const QByteArray& body, size_t from = 0) {
        return waitUntil([&] {
            const auto& all = frames();
            for (size_t i = from; i < all.size(); ++i)
                if (all[i].body == body) return true;
            return false;
        });
    }
    // The last frame of a command, or a frame with a Null message.
    Frame last(const QString& command) {
        const auto& all = frames();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->command() == command) return *it;
        return {};
    }

private:
    QString from_;
    QTcpSocket socket_;
    QByteArray pending_;
    std::vector<Frame> frames_;
};

}  // namespace kstest
