#pragma once
// The client server: remote clients on TCP port 57576, each message an 8-byte
// header and a keyed archive of one dictionary. (Placeholder: sends do nothing
// until the server is built; the send operations keep these signatures.)

#include "platform/PlistValue.h"

#include <QObject>
#include <QString>

class QTcpSocket;

namespace ks {

class ClientManager : public QObject {
    Q_OBJECT
public:
    static ClientManager& sharedInstance();

    // One frame to every connection.
    void sendDictionaryToEveryone(const PlistValue& message);
    // One frame to the most recent connection of the address.
    void sendDictionaryTo(const PlistValue& message, const QString& ip);
    // One frame to every connection of the address (audio stream messages).
    void sendStream(const PlistValue& message, const QString& host);
    // One frame on one connection.
    void sendDictionaryTo(QTcpSocket* connection, const PlistValue& message);
};

}  // namespace ks
