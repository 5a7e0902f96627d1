#pragma once
// Sennheiser 6000-series receivers (make 10): JSON texts in UDP datagrams.
// One socket per local interface asks each listed receiver for the names of
// its two channels ("rx1", "rx2"); a name reply creates the channel's
// record, and every 15 s the handler renews the receiver's battery and meter
// subscriptions for each of its records, whose reports then keep them
// current.
//
// The 9000 series (S9000Handler) works the same way with its own texts, so
// the socket set-up, the searching, the renewing, the "device" announcement
// and the record keeping live in SennheiserJsonHandler, shared by both.

#include "wireless/ReceiverFamilyHandler.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QTimer>

#include <optional>
#include <vector>

namespace ks {

class UdpSocket;
class WirelessDevice;

class SennheiserJsonHandler : public ReceiverFamilyHandler {
    Q_OBJECT
public:
    struct Family {
        unsigned make;
        quint16 localPort;            // bound on every interface but 127.0.0.1
        int renewMs;                  // keepAlive interval
        QString searchLog;            // "Searching for … from %1"
        QString foundLog;             // "FOUND … with name %1"
        QList<QByteArray> searchTexts;  // connectTo, to every listed receiver
        QList<QByteArray> renewTexts;   // keepAlive, per record
    };

    SennheiserJsonHandler(WirelessManager& manager, Family family, QObject* parent);
    ~SennheiserJsonHandler() override;

    void connectTo() override;
    // Sends the subscriptions for every record of the make (also the timer's work).
    void keepAlive();
    // One datagram on one of the handler's sockets (public for tests).
    void handleDatagram(const QByteArray& data, const QString& sender, UdpSocket* socket);
    // The reply reading proper, on the whole decoded text.
    virtual void parseResponse(const QString& text, UdpSocket* socket, const QString& sender) = 0;

    const std::vector<UdpSocket*>& sockets() const { return sockets_; }
    const Family& family() const { return family_; }

protected:
    virtual quint16 receiverPort() const = 0;

    // The record of (sender, channel); created (entered under its name,
    // activated, logged, subscriptions sent) when there is none. An empty
    // name creates nothing. lastSeen is refreshed.
    WirelessDevice* findOrCreate(const QString& name, const QString& sender, const QString& channel,
                                 UdpSocket* socket);

    // JSON readers that check the value's type.
    static std::optional<QJsonObject> parseObject(const QString& text);
    static std::optional<int> intValue(const QJsonValue& v);
    static std::optional<QString> stringValue(const QJsonValue& v);
    // A non-empty name string at object[key]["name"].
    static std::optional<QString> nameAt(const QJsonObject& object, const QString& key);

private:
    void announceDevice(const QString& text, UdpSocket* socket, const QString& sender);
    QString socketList() const;

    Family family_;
    std::vector<UdpSocket*> sockets_;
    QTimer renewTimer_;
};

class S6000Handler : public SennheiserJsonHandler {
    Q_OBJECT
public:
    explicit S6000Handler(WirelessManager& manager, QObject* parent = nullptr);

    void parseResponse(const QString& text, UdpSocket* socket, const QString& sender) override;
    // Raw level -> percent 0..100: raw - 35, limited.
    static int scaleRf(int raw);

    static const QList<QByteArray>& searchTexts();
    static const QList<QByteArray>& renewTexts();

protected:
    quint16 receiverPort() const override;

private:
    bool readMeters(const QJsonObject& reply, const QString& sender);
    void readBattery(const QJsonObject& reply, const QString& sender);
};

}  // namespace ks
