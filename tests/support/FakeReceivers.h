#pragma once
// Small fake wireless receivers on loopback for the receiver tests. Each
// speaks its family's protocol as the receivers document it (request and
// reply texts, framing), independently of the program's parsers, and
// records every request it receives with its arrival time.
// Fakes of one family share one port (the program uses one port per
// family); FakePortGroup finds a port free on every address involved.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QUdpSocket;
class QTcpServer;
class QTcpSocket;

namespace kstest {

struct ReceivedRequest {
    QString text;
    qint64 atMs;  // since the fake was made
    QString from; // sender address
    int connection = 0;  // TCP fakes: index of the accepted connection
};

// Opens UDP sockets (or TCP servers) on several addresses with one common port.
quint16 bindUdpSamePort(const QList<QUdpSocket*>& sockets, const QStringList& addresses);
quint16 listenTcpSamePort(const QList<QTcpServer*>& servers, const QStringList& addresses);

class FakeUdpReceiver : public QObject {
    Q_OBJECT
public:
    explicit FakeUdpReceiver(const QString& address);
    ~FakeUdpReceiver() override;
    QUdpSocket* socket() const { return socket_; }
    QString address() const { return address_; }
    quint16 port() const;
    // Starts answering (after binding).
    void start();

    QList<ReceivedRequest> received;
    int count(const QString& text) const;
    QStringList texts() const;
    void sendTo(const QByteArray& bytes, const QString& host, quint16 port);

protected:
    virtual void onRequest(const QString& text, const QHostAddress& from, quint16 fromPort) = 0;
    QElapsedTimer clock_;

private:
    QUdpSocket* socket_;
    QString address_;
};

// Sennheiser G3: answers "Name\r" with "Name <name>\r" and "Push 20 100 3\r"
// with one status datagram of CR-ended lines: "RF1 0 <rfA> 0", "RF2 0 <rfB> 0",
// "RF <rf> <antenna> 0", "Bat <bat>".
class FakeG3Receiver : public FakeUdpReceiver {
    Q_OBJECT
public:
    FakeG3Receiver(const QString& address, const QString& name);
    QString name;
    int rf = 87, antenna = 1, rfA = 87, rfB = 40;
    QString bat = QStringLiteral("3");
    bool answerName = true;
    bool answerPush = true;
    QByteArray statusDatagram() const;

protected:
    void onRequest(const QString& text, const QHostAddress& from, quint16 fromPort) override;
};

// Shure UHF-R: answers "* GET <ch> CHAN_NAME *" with
// "* REPORT <ch> CHAN_NAME <12-character name> *" and, once metering was
// asked with "* METER <ch> ALL 005 *", sends one sample
// "* SAMPLE <ch> ALL <antennas> <levelA> <levelB> <bars> 000 000 *".
class FakeUhfrReceiver : public FakeUdpReceiver {
    Q_OBJECT
public:
    explicit FakeUhfrReceiver(const QString& address);
    struct Channel {
        QString name;  // padded to 12 characters on the wire
        QString antennas = QStringLiteral("AB");
        int levelA = 70, levelB = 80;
        QString bars = QStringLiteral("U");
    };
    QMap<QString, Channel> channels;  // by channel number "1", "2"
    QByteArray sample(const QString& ch) const;

protected:
    void onRequest(const QString& text, const QHostAddress& from, quint16 fromPort) override;
};

// Shure ULX-D / QLX-D / Axient / Axient Digital on TCP: "<"…">" framed
// requests. "< GET 0 CHAN_NAME >" gives one "< REP <ch> CHAN_NAME {<name>} >"
// per channel; "< GET 0 <param> >" gives "< REP <ch> <param> <value> >" per
// channel for the parameters it holds; "< SET <ch> METER_RATE 00200 >" is
// echoed as a REP. Meter samples are sent by the test (sendRaw).
class FakeShureReceiver : public QObject {
    Q_OBJECT
public:
    explicit FakeShureReceiver(QTcpServer* server);  // server already listening
    ~FakeShureReceiver() override;
    struct Channel {
        QString number;
        QString name;
        QMap<QString, QString> params;  // e.g. "BATT_BARS" -> "3"
    };
    // A channel with a full battery and no interference.
    static Channel healthy(const QString& number, const QString& name);
    QList<Channel> channels;
    bool answerNames = true;
    bool answerParams = true;

    QList<ReceivedRequest> received;
    int count(const QString& text) const;
    QStringList texts() const;
    int connectionsAccepted() const { return accepted_; }
    int openConnections() const;
    // Sends bytes as they are on every open connection (and flushes).
    void sendRaw(const QByteArray& bytes);
    void dropConnections();
    QString address() const;
    quint16 port() const;

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* s, int index);

    QTcpServer* server_;
    QElapsedTimer clock_;
    std::vector<QTcpSocket*> sockets_;
    QMap<QTcpSocket*, QByteArray> buffers_;
    int accepted_ = 0;
};

}  // namespace kstest
