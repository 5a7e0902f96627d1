#pragma once
// Fake receivers of the text-protocol families on loopback: Lectrosonics
// (Venue 2 and D2), Beyer and Sennheiser 6000 / 9000. Each models the
// receiver's side of its protocol - a table of values it answers from, the
// framing it uses - and records every request it receives in order, so that
// tests can assert the exact requests.

#include "support/FakeReceivers.h"

#include <QJsonObject>
#include <QMap>

#include <functional>

namespace kstest {

// A TCP receiver whose requests end in one delimiter byte. Every complete
// request is recorded and answered with answer(request) (nothing when empty).
class FakeLineReceiver : public QObject {
    Q_OBJECT
public:
    FakeLineReceiver(QTcpServer* server, char requestEnd);  // server already listening
    ~FakeLineReceiver() override;

    QList<ReceivedRequest> received;
    int count(const QString& text) const;
    QStringList texts() const;
    // Requests received on one accepted connection (0-based), in order.
    QStringList textsOn(int connection) const;
    int connectionsAccepted() const { return accepted_; }
    int openConnections() const;
    void sendRaw(const QByteArray& bytes);
    void dropConnections();
    QString address() const;
    quint16 port() const;
    bool answering = true;

protected:
    virtual QByteArray answer(const QString& request) = 0;

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* s, int index);

    QTcpServer* server_;
    char end_;
    QElapsedTimer clock_;
    std::vector<QTcpSocket*> sockets_;
    QMap<QTcpSocket*, QByteArray> buffers_;
    int accepted_ = 0;
};

// Opens count servers on the given addresses with one common port.
std::vector<QTcpServer*> listenSamePort(const QStringList& addresses, quint16* port);

// Lectrosonics receivers (Venue 2 and D2): requests "!cmd(arg)?" + CR; the
// reply to a known "cmd(arg)" is "OK cmd(arg)=<value>" followed by the line
// end (LF then CR, as the receivers send it). A request for a value the
// receiver does not hold gets "ERR cmd(arg)".
class FakeLectrosonicsReceiver : public FakeLineReceiver {
    Q_OBJECT
public:
    explicit FakeLectrosonicsReceiver(QTcpServer* server) : FakeLineReceiver(server, '\r') {}
    // Key "cmd(arg)", value as sent after "=", e.g. "rxname(1)" -> "\"Vox\"",
    // "rxrmeter(*)" -> "(10,60)", "rxstat(2)" -> "(1,0,1,0,30,0,1,0,0)".
    QMap<QString, QString> values;
    QByteArray lineEnd = QByteArrayLiteral("\n\r");
    // Sets "rxname(n)" for n = 1.. to the names given, quoted.
    void setNames(const QStringList& names);
    static QString list(const QList<int>& v);

protected:
    QByteArray answer(const QString& request) override;
};

// Beyer receivers: requests end in LF; "channel=<n>?info" and "?status" are
// answered with "OK&info=<values>" and "OK&status=<values>" + LF.
class FakeBeyerReceiver : public FakeLineReceiver {
    Q_OBJECT
public:
    explicit FakeBeyerReceiver(QTcpServer* server) : FakeLineReceiver(server, '\n') {}
    // The 18 info fields per channel (0 and 1) and the 11 status fields.
    QStringList info[2];
    QStringList status;
    static QStringList infoFields(const QString& name, const QString& frequency, int battery);

protected:
    QByteArray answer(const QString& request) override;
};

// Sennheiser 6000 / 9000 receivers: JSON objects in datagrams. A request
// object whose leaves are null asks for those values; the reply is the same
// shape with the values from `state` ("*" in a key stands for any text, so
// "rx*" matches every "rx…" key). Subscriptions ("osc" → "state" →
// "subscribe") are recorded, not answered: the test sends the reports.
// Every datagram the fake sends ends with `terminator`.
class FakeSennheiserJsonReceiver : public FakeUdpReceiver {
    Q_OBJECT
public:
    explicit FakeSennheiserJsonReceiver(const QString& address) : FakeUdpReceiver(address) {}
    QJsonObject state;
    QByteArray terminator = QByteArrayLiteral("\n");
    bool answering = true;
    // Where the program's requests came from (the last sender).
    QHostAddress peer;
    quint16 peerPort = 0;
    // Sends a JSON text (plus the terminator) to the last requester.
    void report(const QByteArray& json);

protected:
    void onRequest(const QString& text, const QHostAddress& from, quint16 fromPort) override;
};

}  // namespace kstest

#include "wireless/ReceiverFamilyHandler.h"
#include "wireless/WirelessManager.h"

namespace kstest {

// The manager's handler of one family.
template <class H>
H* handlerOf(ks::WirelessManager& manager) {
    for (ks::ReceiverFamilyHandler* h : manager.handlers())
        if (auto* x = dynamic_cast<H*>(h)) return x;
    return nullptr;
}

}  // namespace kstest
