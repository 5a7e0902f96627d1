#pragma once
// Serial ports as the receiver families use them, over Qt SerialPort:
//  - the list of available ports (the system's, unless a provider is
//    installed; tests install one that lists pty links);
//  - one port: line settings (always 8 data bits, no flow control), open,
//    send, close, every run of received bytes as one event;
//  - request/response exchanges, one at a time: each request has the bytes
//    to send, a tag, a time-out and a reply matcher (a maximum length and an
//    acceptance test). After every arrival of bytes the matcher is offered
//    the tails of what came in since the request went out, within the last
//    maximum-length bytes, shortest tail first; the first tail it accepts is
//    the reply. A request without an accepted reply in time times out.
//    Further requests wait their turn in order.
// Every event is delivered on the thread that owns the object (the main
// thread), never from inside a call made by the owner. After close() (and
// in the owner's destructor) nothing more is delivered: pending requests and
// their time-outs are dropped.
// Qt opens a port exclusively, so a port can be open in one object at a
// time; inUse() tells whether some SerialPort of this program holds a name.

#include "platform/CurrentInstance.h"
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

class QSerialPort;

namespace ks {

struct SerialPortInfo {
    QString name;      // the port's name as shown and stored ("ttyUSB0")
    QString location;  // what is opened ("/dev/ttyUSB0", or a pty link path)
    bool operator==(const SerialPortInfo&) const = default;
};

class SerialPortList {
public:
    using Provider = std::function<QList<SerialPortInfo>()>;
    // The ports available now: the provider's, else the system's.
    static QList<SerialPortInfo> available();
    // An empty provider returns to the system's list.
    static void setProvider(Provider provider);
    static QList<SerialPortInfo> systemPorts();
};

class SerialPort : public QObject {
    Q_OBJECT
public:
    enum class Parity { None, Even, Odd };

    struct Request {
        QByteArray data;
        int tag = 0;
        double timeoutSeconds = 0.5;
        int maxLength = 0;                             // longest tail offered
        std::function<bool(const QByteArray&)> match;  // judges a tail only
    };

    explicit SerialPort(const SerialPortInfo& info, QObject* parent = nullptr);
    ~SerialPort() override;

    QString name() const { return info_.name; }
    QString location() const { return info_.location; }

    // Line settings, taken on the next open().
    void setBaudRate(int baud) { baudRate_ = baud; }
    void setParity(Parity p) { parity_ = p; }
    void setStopBits(int bits) { stopBits_ = bits; }
    int baudRate() const { return baudRate_; }
    Parity parity() const { return parity_; }
    int stopBits() const { return stopBits_; }
    static constexpr int kDataBits = 8;

    // Opens with the settings above; false on failure (errorString() says why).
    bool open();
    QString errorString() const { return errorString_; }
    bool isOpen() const;
    // Closes the port and drops every pending request; no event follows.
    void close();

    // Writes bytes at once (outside the request queue).
    bool send(const QByteArray& bytes);
    // Queues a request; it goes out when those before it are done.
    void sendRequest(Request request);
    bool requestPending() const { return current_.has_value(); }
    // Every byte received so far that no event has handed over yet is read
    // now and delivered before this returns (through bytesReceived).
    void drain();

    // Whether some SerialPort of this program has the port open.
    static bool inUse(const QString& name);

signals:
    void bytesReceived(const QByteArray& bytes);
    void requestAnswered(int tag, const QByteArray& reply);
    void requestTimedOut(int tag);
    // A port error while open; a port that went away is closed after it.
    void errorOccurred(const QString& error);

private:
    void onReadyRead();
    void onTimeout();
    void onError();
    void startNext();
    void offerTails();

    SerialPortInfo info_;
    QSerialPort* port_ = nullptr;
    int baudRate_ = 9600;
    Parity parity_ = Parity::None;
    int stopBits_ = 1;
    bool registered_ = false;
    bool opening_ = false;
    QString errorString_;

    std::optional<Request> current_;
    std::deque<Request> queue_;
    QByteArray replyBuffer_;  // bytes since the current request went out
    QTimer timeout_;
    quint64 generation_ = 0;  // bumped by close(): queued work of an older one is dropped
};

// Follows the port list by polling it and reports ports that appeared or
// vanished since the last look. One per program, built by its owner on first use; the
// first look happens at creation (nothing is reported for the ports there).
class SerialPortMonitor : public QObject {
    Q_OBJECT
public:
    static SerialPortMonitor& sharedInstance();
    // Built by the program's owner (app/AppComposition), one per program.
    SerialPortMonitor();

    inline static int pollMs = 1000;
    QList<SerialPortInfo> known() const { return known_; }

signals:
    void portsConnected(const QList<SerialPortInfo>& ports);
    void portsDisconnected(const QList<SerialPortInfo>& ports);

private:
    void poll();
    QList<SerialPortInfo> known_;
    QTimer timer_;
};

// Names for log lines: "(ttyA, ttyB)".
QString serialPortNames(const QList<SerialPortInfo>& ports);

}  // namespace ks
