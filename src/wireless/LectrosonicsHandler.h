#pragma once
// Lectrosonics Venue 2 receivers (make 7): one TCP connection per listed
// receiver carries ASCII commands "!cmd(arg)?" + CR and replies
// "OK cmd(arg)=value" ending in LF then CR. On connecting the handler asks
// the names of channels 1 to 6, one after the other; then its timers queue
// meter requests (0.2 s) and battery, frequency and status requests (1 s)
// on one command stack, of which one command goes out every 0.1 s and
// after each reply - the newest first.
//
// The reply framing and the name reply are shared with the D2 family
// (LectrosonicsD2Handler).

#include "wireless/ReceiverFamilyHandler.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace ks {

class TcpConnection;

namespace lectro {

// Lines as the receivers frame them: a CR starts a new line, an LF ends one
// and stays on it; the line is only emptied by the CR that follows. A line
// growing past the cap is dropped up to the next CR.
class LineBuffer {
public:
    explicit LineBuffer(qsizetype cap = kDefaultCap) : cap_(cap) {}
    // Every line an LF completes in bytes (each with its LF).
    QList<QByteArray> append(const QByteArray& bytes);
    int overflows() const { return overflows_; }
    void clear() {
        buf_.clear();
        discarding_ = false;
    }
    static constexpr qsizetype kDefaultCap = 4096;

private:
    QByteArray buf_;
    qsizetype cap_;
    bool discarding_ = false;
    int overflows_ = 0;
};

// A name reply "OK rxname(n)=<d>name<d>" + LF: the channel character and the
// name, when the line is long enough for both (and the name not empty).
struct NameReply {
    QString channel;
    QString name;
};
std::optional<NameReply> nameReply(const QString& line, const QString& secondWord);

// The comma-separated values after the "=" of a word like
// "cmd(*)=(v1,v2,…)" + LF, less the opening parenthesis and the last
// character; nullopt unless the word has exactly one "=" and at least two
// characters after it.
std::optional<QStringList> valueList(const QString& secondWord);

}  // namespace lectro

class LectrosonicsHandler : public ReceiverFamilyHandler {
    Q_OBJECT
public:
    explicit LectrosonicsHandler(WirelessManager& manager, QObject* parent = nullptr);
    ~LectrosonicsHandler() override;

    void connectTo() override;
    // Timer work: meter requests, battery/frequency/status requests, one send.
    void askRf();
    void askBatteryData();
    void askNextCommand();
    // One complete line (with its LF) from host on connection (public for
    // tests; connection may be null).
    void processMessage(const QString& line, const QString& host, TcpConnection* connection);

    int connectedCount() const;
    // The command stack, oldest first (the last goes out next).
    QStringList queuedCommands() const;
    static constexpr int kQueueLimit = 301;
    static constexpr int kNames = 6;

private:
    struct Link {
        TcpConnection* connection = nullptr;
        bool connected = false;
        lectro::LineBuffer lines;
    };
    struct Command {
        QPointer<TcpConnection> connection;
        QByteArray text;
    };
    Link* linkFor(TcpConnection* connection);
    void dropLink(TcpConnection* connection);
    void onConnected(TcpConnection* connection, const QString& host, quint16 port);
    void onDataRead(TcpConnection* connection, const QByteArray& bytes);
    void askNextDeviceName(TcpConnection* connection, const QString& host);
    void queue(const QPointer<TcpConnection>& connection, const QString& text);
    // Each returns false when the reply was dropped.
    bool parseStatus(const QString& second, const QString& host);
    bool parseBatteryLevel(const QString& second, const QString& host);
    bool parseMeters(const QString& second, const QString& host);
    bool parseBatteryType(const QString& second, const QString& host);
    bool parseFrequency(const QString& second, const QString& host);

    std::vector<std::unique_ptr<Link>> links_;
    std::vector<Command> rollingCommands_;
    QHash<QString, int> rollingChannels_;
    QTimer batTimer_, rfTimer_, qTimer_;
};

}  // namespace ks
