#pragma once
// Lectrosonics D2 receivers (make 14): the Venue 2 command syntax
// (LectrosonicsHandler.h), one LectrosonicsD2Device per listed address with
// its own connection and line buffer. On connecting a device asks the names
// of channels 1 to 4, one after the other; then it asks one channel's
// status every 0.05 s, the channels in rotation (the rotation goes on where
// it stood after a reconnection). Devices are never removed.

#include "wireless/LectrosonicsHandler.h"
#include "wireless/ReceiverFamilyHandler.h"

#include <QMap>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>

namespace ks {

class TcpConnection;

class LectrosonicsD2Device : public QObject {
    Q_OBJECT
public:
    LectrosonicsD2Device(WirelessManager& manager, const QString& ipAddress, QObject* parent = nullptr);
    ~LectrosonicsD2Device() override;

    void connectTo();
    void askNames();
    void askName(int channel);
    // The status timer's work.
    void askStat();
    // One complete line (with its LF) (public for tests).
    void processMessage(const QString& line);

    const QString& ipAddress() const { return ipAddress_; }
    bool isConnected() const;
    bool isConnecting() const { return isConnecting_; }
    int statChannel() const { return statChannel_; }
    static constexpr int kChannels = 4;
    static constexpr int kStatusValues = 16;

private:
    void onConnected(const QString& host, quint16 port);
    void onDataRead(const QByteArray& bytes);
    void onDisconnected(const QString& error);

    WirelessManager& manager_;
    QString ipAddress_;
    TcpConnection* socket_ = nullptr;  // the current attempt's connection
    bool isConnecting_ = false;
    int rollingChannel_ = 1;
    int statChannel_ = 1;
    lectro::LineBuffer reply_;
    QTimer statTimer_;
};

class LectrosonicsD2Handler : public ReceiverFamilyHandler {
    Q_OBJECT
public:
    explicit LectrosonicsD2Handler(WirelessManager& manager, QObject* parent = nullptr);
    ~LectrosonicsD2Handler() override;

    void connectTo() override;
    const std::map<QString, std::unique_ptr<LectrosonicsD2Device>>& d2Devices() const { return d2Devices_; }

private:
    std::map<QString, std::unique_ptr<LectrosonicsD2Device>> d2Devices_;
};

}  // namespace ks
