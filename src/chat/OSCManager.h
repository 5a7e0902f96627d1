#pragma once
// The OSC chat listener. Outside tools post into the chat with OSC messages
// to UDP and TCP port 53005 (TCP packets framed with SLIP, or size-prefixed):
// an address "/kschat/<sender>/<recipient>" posts a text message,
// "/kschatflash/<sender>/<recipient>" a paging message, and the arguments
// joined by ", " are the text. Every other message is only logged.
//
// liblo runs one server thread per transport; those threads only copy each
// message's address and argument texts (cut to a chat text's length) into a
// bounded queue. The main thread drains it in batches, a few milliseconds'
// worth per turn of its event loop, and turns each message into the
// notification "ChatMessage" in the order each transport delivered them. A
// message that finds the queue full is dropped; the drops are counted and
// logged once a second, so a flood never holds up the desk. Bundles are
// delivered at once, message by message, whatever their time tag.

#include "platform/CurrentInstance.h"
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

class QTimer;

namespace ks {

class OSCManager : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 53005;
    // Messages waiting for the main thread at most.
    static constexpr int kQueueCapacity = 1000;
    // One turn of the main thread handles at most this many messages, and
    // stops early once kBatchMs have passed.
    static constexpr int kBatchSize = 200;
    static constexpr int kBatchMs = 20;
    // The longest address kept (the sender and recipient names are cut again
    // when the message becomes a chat message).
    static constexpr int kMaxPathLength = 512;

    // The program's listener on port 53005, or on the port named by the
    // environment variable KESTRUNE_OSC_PORT (0 picks a free one).
    static OSCManager& sharedInstance();

    // port 0: a free port shared by both transports, picked at start.
    explicit OSCManager(quint16 port = kDefaultPort, QObject* parent = nullptr);
    ~OSCManager() override;

    // Listens on the port (TCP first, then UDP). false with an error line in
    // the system log when the port cannot be opened or the listener already
    // runs; the listener's state is then unchanged.
    bool start();
    // Stops both transports.
    void stop();
    bool isActive() const { return active_; }
    // The port both transports listen on (the configured one before start).
    quint16 listeningPort() const { return port_; }

    // The liblo threads' delivery: queues the message for the main thread
    // and returns at once; drops it (and counts the drop) when the queue is full.
    void takeMessage(const QString& path, const QStringList& arguments);
    // An error a liblo thread reports; logged from the main thread, at most
    // one line a second.
    void takeError(const QString& text);
    // Where the liblo threads' errors go: the listener that last opened.
    static void sharedErrorSink(const QString& text);

    // One message on the main thread: posts "ChatMessage" for a chat address,
    // logs "Unknown OSC message received" otherwise.
    void processMessage(const QString& path, const QStringList& arguments);

    // The chat payload of one message, or nullopt when it is not a chat
    // message (first address part exactly "kschat" or "kschatflash", at least
    // three parts).
    static std::optional<QVariantMap> chatPayload(const QString& path, const QStringList& arguments);
    // The address parts: the path split at "/", without the empty part
    // before the leading "/".
    static QStringList addressParts(const QString& path);

private:
    struct Servers;
    struct Pending {
        QString path;
        QStringList arguments;
    };
    bool open(quint16 port, QString* error);
    void close();
    // Main thread: handles a batch of queued messages.
    void drain();
    // Main thread, once a second: the drop count and the errors since the last report.
    void report();
    static std::atomic<OSCManager*>& sharedErrorTarget();

    std::mutex queueLock_;
    std::deque<Pending> queue_;   // guarded by queueLock_
    bool drainScheduled_ = false;  // guarded by queueLock_
    QString lastError_;            // guarded by queueLock_
    quint64 errors_ = 0;           // guarded by queueLock_
    std::atomic<quint64> dropped_{0};
    QTimer* reportTimer_ = nullptr;

    quint16 configuredPort_;
    quint16 port_;
    bool active_ = false;
    Servers* servers_ = nullptr;
};

}  // namespace ks
