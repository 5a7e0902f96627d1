#pragma once
// Beyer two-channel receivers (make 11): one TCP connection per listed
// receiver carries LF-ended ASCII requests and "OK&key=v,v,…" replies. A
// 0.2 s tick asks every connected receiver for the status of both channels
// and, every 2 s in turn, for one channel's information (name, frequency,
// battery); the information reply is booked to the channel asked last
// (currentInfoChannel, shared by all receivers). Records are channels "0"
// and "1" and are created by the information replies.

#include "wireless/ReceiverFamilyHandler.h"
#include "wireless/WirelessText.h"

#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

namespace ks {

class TcpConnection;

class BeyerHandler : public ReceiverFamilyHandler {
    Q_OBJECT
public:
    explicit BeyerHandler(WirelessManager& manager, QObject* parent = nullptr);
    ~BeyerHandler() override;

    void connectTo() override;
    // One poll tick (the timer's work).
    void askData();
    // One complete line (without its LF) from host (public for tests).
    void processMessage(const QString& line, const QString& host);

    // RSSI (dBm) -> percent: 5 per dB above -82, at most 100.
    static int rssiToPercent(int rssi);
    // "606.250" or "606.25" -> 606250 kHz; 0 unless there is exactly one ".".
    static int frequencyKHz(const QString& text);

    int currentInfoChannel() const { return currentInfoChannel_; }
    int connectedCount() const;

    static constexpr qsizetype kMaxLine = 4096;

private:
    struct Link {
        TcpConnection* connection = nullptr;
        bool connected = false;
        wtext::LineBuffer lines{'\n', kMaxLine};
    };
    Link* linkFor(TcpConnection* connection);
    void dropLink(TcpConnection* connection);
    void onConnected(TcpConnection* connection, const QString& host, quint16 port);
    void onDataRead(TcpConnection* connection, const QByteArray& bytes);
    void writeToAll(const QByteArray& bytes);

    std::vector<std::unique_ptr<Link>> links_;
    long long counter_ = 0;
    int currentInfoChannel_ = 0;
    QTimer tickTimer_;
};

}  // namespace ks
