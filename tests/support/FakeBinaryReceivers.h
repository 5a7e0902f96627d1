#pragma once
// Fake receivers of the binary families on loopback: Wisycom MRK960 units and
// MRK980 receivers, Sennheiser 1046 rack interfaces, Sennheiser EM and Sony
// DWX receivers. Each builds its replies byte by byte as the receivers'
// protocols lay them out (its own frame writer, no code of the program) and
// records what it receives.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

namespace kstest {

// A TCP fake: listens on address:port (0: any free port), accepts any number
// of connections and hands each received chunk to onBytes.
class FakeTcpPeer : public QObject {
    Q_OBJECT
public:
    explicit FakeTcpPeer(const QString& address);
    ~FakeTcpPeer() override;
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString address() const { return address_; }
    int connectionsAccepted() const { return accepted_; }
    int openConnections() const { return static_cast<int>(sockets_.size()); }
    // Everything received, over all connections.
    QByteArray bytesReceived;
    void sendRaw(const QByteArray& bytes);  // to every open connection
    void dropConnections();

protected:
    virtual void onBytes(QTcpSocket* socket, const QByteArray& bytes) = 0;
    virtual void onConnection(QTcpSocket*) {}
    std::vector<QTcpSocket*> sockets_;

private:
    QString address_;
    QTcpServer* server_;
    int accepted_ = 0;
};

// Frames of the Wisycom receivers: C0 ... C1 with 7D escapes inside.
QByteArray wisycomEscape(const QByteArray& frame);
QByteArray wisycomUnescape(const QByteArray& frame);

// A Wisycom MRK960 unit. Requests: C0 src dst seq len flags cmd [payload] xor C1.
// It answers OPEN, NETBUILD (receiver addresses bounded by `netbuildN`),
// NAME and STATUS for the receivers in `receivers`.
class FakeMrk960Unit : public FakeTcpPeer {
    Q_OBJECT
public:
    explicit FakeMrk960Unit(const QString& address) : FakeTcpPeer(address) {}
    struct Receiver {
        QByteArray name;  // up to 12 bytes, zero-padded on the wire
        uint8_t rssiA = 255, rssiB = 128, antennas = 0x01, battery = 0x53;
        bool badCheck = false;  // its NAME reply carries a wrong check byte
    };
    int netbuildN = 8;
    bool answers = true;  // false: takes connections and never answers anything
    QMap<int, Receiver> receivers;
    struct Request {
        uint8_t command;
        uint8_t destination;
    };
    QList<Request> requests;
    QList<int> statusOrder() const;  // destinations of the STATUS requests
    // A reply frame from src with command and payload, escaped.
    static QByteArray reply(uint8_t src, uint8_t command, const QByteArray& payload, uint8_t seq = 0,
                            bool badCheck = false);

protected:
    void onBytes(QTcpSocket* socket, const QByteArray& bytes) override;

private:
    QMap<QTcpSocket*, QByteArray> pending_;
};

// A Wisycom MRK980 receiver with two channels. Requests: C0 00 00 FE 00 00
// 00 class code len 00 [payload] C1. Code 11 gives the status of both
// channels, a name query (class 40, code 01) the channel's name.
class FakeMrk980Receiver : public FakeTcpPeer {
    Q_OBJECT
public:
    explicit FakeMrk980Receiver(const QString& address) : FakeTcpPeer(address) {}
    struct Channel {
        QByteArray name;  // empty: no name reply
        int8_t rssiA = 35, rssiB = 14;
        uint8_t qualityA = 127, qualityB = 60;
        uint8_t flags = 0x81, batteryValid = 0x01, batteryPercent = 80;
    };
    Channel channels[2];
    int statusRequests = 0;
    int nameRequests = 0;
    int commandZeroRequests = 0;
    static QByteArray statusReply(const Channel channels[2]);
    static QByteArray nameReply(uint8_t channel, const QByteArray& name);

protected:
    void onBytes(QTcpSocket* socket, const QByteArray& bytes) override;

private:
    QMap<QTcpSocket*, QByteArray> pending_;
};

// A Sennheiser 1046 rack interface: sends whatever the test gives it; the
// helpers build its stream.
class Fake1046Interface : public FakeTcpPeer {
    Q_OBJECT
public:
    explicit Fake1046Interface(const QString& address) : FakeTcpPeer(address) {}
    struct Slot {
        uint8_t rfA = 200, rfB = 100, afA = 255, afB = 100, status = 0x03;
        uint8_t side[2] = {0, 0};
    };
    // One rack block of 101 bytes (from its leading byte before the rack number).
    static QByteArray rackBlock(int rack, const Slot rx[8]);
    // A packet: C2, the blocks, then the next sync's two zeros (so a stream of
    // packets is each packet's bytes in turn, starting with 00 00).
    static QByteArray packet(const QList<QByteArray>& blocks);
    // A 64-byte side-channel message with a name, a battery byte and the
    // carrier frequency in kHz (bytes 28-30, most significant first).
    static QByteArray sideMessage(const QByteArray& name8, uint8_t battery, int freqKHz = 0);

protected:
    void onBytes(QTcpSocket*, const QByteArray&) override {}
};

// A Sennheiser EM receiver: answers the name requests (first bytes 06 06 12 06
// and 01 06 12 06) with name replies, the data requests (01 07 01 07 and
// 01 10 12 06) with data replies.
class FakeEmReceiver : public QObject {
    Q_OBJECT
public:
    explicit FakeEmReceiver(const QString& address);
    bool bind(quint16 port = 0);
    quint16 port() const;
    QByteArray names[2] = {"VOX1", "GTR2"};  // 6 bytes on the wire, zero-padded
    uint16_t rfA[2] = {100, 50}, rfB[2] = {300, 50};
    uint8_t battery[2] = {3, 5};
    int nameRequests = 0, dataRequests = 0;
    QList<qint64> dataRequestTimesMs;
    static QByteArray nameReply(int channel, const QByteArray& name6);
    static QByteArray dataReply(int channel, uint16_t a, uint16_t b, uint8_t battery);
    void sendTo(const QByteArray& bytes, const QString& host, quint16 port);
    QString lastSender;
    quint16 lastSenderPort = 0;

private:
    QUdpSocket* socket_;
    QString address_;
    qint64 start_;
};

// A Sony DWX receiver: answers the UDP hello with a hello reply and serves
// status replies over TCP, one per status request, in the layout asked for.
class FakeSonyReceiver : public FakeTcpPeer {
    Q_OBJECT
public:
    explicit FakeSonyReceiver(const QString& address);
    bool bindUdp(quint16 port = 0);
    quint16 udpPort() const;
    struct Channel {
        bool present = true;
        QByteArray name;
        uint8_t rfA = 40, rfB = 90;
        uint16_t quality = 5040;
        uint8_t battery = 0x04;
        uint8_t hours = 2, minutes = 5, timeFlags = 0x80;
    };
    Channel channels[2];
    // What header bytes 2-3 of a status reply hold: receivers seen so far
    // write 00 00 (as in the requests), the reply's length, or the length
    // less the 10 header bytes.
    enum class LengthField { Zero, Total, TotalMinus10 };
    LengthField lengthField = LengthField::Zero;
    bool layoutA = true;
    int layoutBLength = 300;
    bool answerHello = true;
    bool answerStatus = true;
    int splitAt = 0;  // >0: each reply written in two parts, split here
    // When not empty: each status request is answered by the next of these
    // byte blocks instead (and by nothing once they are used up).
    QList<QByteArray> scripted;
    bool scriptedMode = false;
    int hellos = 0;
    quint16 helloFromPort = 0;
    int statusRequests = 0;
    QList<QByteArray> requests;  // every request, UDP and TCP, in order of arrival
    QByteArray statusReply() const;
    static QByteArray helloReply();

protected:
    void onBytes(QTcpSocket* socket, const QByteArray& bytes) override;

private:
    QUdpSocket* udp_;
    QMap<QTcpSocket*, QByteArray> pending_;
    QMap<QTcpSocket*, QByteArray> deferred_;
};

}  // namespace kstest
