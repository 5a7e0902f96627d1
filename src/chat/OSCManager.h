#pragma once
// The OSC chat listener. Outside tools post into the chat with OSC messages
// to UDP and TCP port 53005 (TCP packets framed with SLIP, or size-prefixed):
// an address "/kschat/<sender>/<recipient>" posts a text message,
// "/kschatflash/<sender>/<recipient>" a paging message, and the arguments
// joined by ", " are the text. Every other message is only logged.
//
// liblo runs one server thread per transport; those threads only copy each
// message's address and argument texts and hand them to the main thread,
// which turns them into the notification "ChatMessage" in the order each
// transport delivered them. Bundles are delivered at once, message by
// message, whatever their time tag.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace ks {

class OSCManager : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 53005;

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

    // The liblo threads' delivery: schedules processMessage() on the main
    // thread and returns at once.
    void takeMessage(const QString& path, const QStringList& arguments);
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
    bool open(quint16 port, QString* error);
    void close();

    quint16 configuredPort_;
    quint16 port_;
    bool active_ = false;
    Servers* servers_ = nullptr;
};

}  // namespace ks
